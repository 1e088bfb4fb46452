orvel_test(tst_store SOURCES tst_store.cpp LIBS settings)
orvel_test(tst_beeper SOURCES tst_beeper.cpp LIBS beeper)
orvel_test(tst_settings SOURCES tst_settings.cpp LIBS settings)

# The command line, run as the built program; the simulated reader answers
# its connect.
if(UNIX)
  orvel_test(tst_cli SOURCES tst_cli.cpp LIBS cli readersim Qt6::SerialPort)
  target_compile_definitions(tst_cli PRIVATE
    ORVEL_CARD_WRITE_EXE="$<TARGET_FILE:orvel-card-write>"
    ORVEL_VERSION="${PROJECT_VERSION}")
  add_dependencies(tst_cli orvel-card-write)
endif()

# The Debian package, built into a temporary folder and checked; never
# installed.
if(UNIX)
  add_test(NAME tst_package
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tst_package ${CMAKE_BINARY_DIR} ${PROJECT_VERSION}
            ${CMAKE_CPACK_COMMAND})
  set_tests_properties(tst_package PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 900)
endif()

# Which port is the reader: the window's --find-reader and the station's
# --port auto, as programs, against simulated readers and silent terminals.
if(UNIX)
  orvel_test(tst_findreader SOURCES tst_findreader.cpp ptypeer.cpp ptypeer.h LIBS readersim link)
  target_compile_definitions(tst_findreader PRIVATE
    ORVEL_CARD_WRITE_EXE="$<TARGET_FILE:orvel-card-write>"
    ORVEL_CARD_BATCH_EXE="$<TARGET_FILE:orvel-card-batch>")
  add_dependencies(tst_findreader orvel-card-write orvel-card-batch)
endif()
