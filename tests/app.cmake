orvel_test(tst_store SOURCES tst_store.cpp LIBS settings)
orvel_test(tst_beeper SOURCES tst_beeper.cpp LIBS beeper)
orvel_test(tst_settings GUI SOURCES tst_settings.cpp LIBS ui)

# The command line, run as the built program; the simulated reader answers
# its connect.
if(UNIX)
  orvel_test(tst_cli SOURCES tst_cli.cpp LIBS cli readersim Qt6::SerialPort)
  target_compile_definitions(tst_cli PRIVATE
    ORVEL_CARD_WRITE_EXE="$<TARGET_FILE:orvel-card-write>"
    ORVEL_VERSION="${PROJECT_VERSION}")
  add_dependencies(tst_cli orvel-card-write)
endif()
