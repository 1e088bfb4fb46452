# The batch station's parts that need no reader.
orvel_test(tst_stationoptions SOURCES tst_stationoptions.cpp LIBS station)
orvel_test(tst_stationids SOURCES tst_stationids.cpp LIBS station)
orvel_test(tst_stationoutput SOURCES tst_stationoutput.cpp ledgercsv.h LIBS station)
orvel_test(tst_stationending SOURCES tst_stationending.cpp LIBS station)

# The run against the simulated reader, and the program as a process.
if(UNIX)
  orvel_test(tst_stationrun SOURCES tst_stationrun.cpp recordingbeeper.h LIBS station readersim)
endif()
if(UNIX)
  orvel_test(tst_stationprogram SOURCES tst_stationprogram.cpp LIBS readersim ledger Qt6::Core)
  target_compile_definitions(tst_stationprogram PRIVATE
    ORVEL_CARD_BATCH_EXE="$<TARGET_FILE:orvel-card-batch>")
  add_dependencies(tst_stationprogram orvel-card-batch)
endif()
if(UNIX)
  include(${CMAKE_CURRENT_LIST_DIR}/pgserver.cmake)
  orvel_test(tst_stationledger SOURCES tst_stationledger.cpp ledgercsv.h
             LIBS readersim ledger pgserver)
  target_compile_definitions(tst_stationledger PRIVATE
    ORVEL_CARD_BATCH_EXE="$<TARGET_FILE:orvel-card-batch>")
  add_dependencies(tst_stationledger orvel-card-batch)
endif()
if(UNIX)
  # Kills a station again and again over one SQLite ledger.
  orvel_test(tst_ledgercrash SOURCES tst_ledgercrash.cpp ledgercsv.h LIBS readersim ledger)
  target_compile_definitions(tst_ledgercrash PRIVATE
    ORVEL_CARD_BATCH_EXE="$<TARGET_FILE:orvel-card-batch>")
  add_dependencies(tst_ledgercrash orvel-card-batch)
  # A long station run with faults and kills, judged by the cards.
  orvel_test(tst_stationsoak SOURCES tst_stationsoak.cpp ledgercsv.h tst_stationtruth.h
             LIBS readersim ledger)
  target_compile_definitions(tst_stationsoak PRIVATE
    ORVEL_CARD_BATCH_EXE="$<TARGET_FILE:orvel-card-batch>")
  add_dependencies(tst_stationsoak orvel-card-batch)
  set_tests_properties(tst_stationsoak tst_ledgercrash PROPERTIES TIMEOUT 900
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QTEST_FUNCTION_TIMEOUT=840000")
endif()
