# The window with no reader behind it: one fixture for its own tests.
add_library(offlinewindow STATIC offlinewindow.cpp offlinewindow.h recordingbeeper.h)
target_link_libraries(offlinewindow PUBLIC ui Qt6::Test)
orvel_warnings(offlinewindow)
orvel_test(tst_window GUI SOURCES tst_window.cpp LIBS offlinewindow)
orvel_test(tst_indicators GUI SOURCES tst_indicators.cpp LIBS offlinewindow)
orvel_test(tst_keys GUI SOURCES tst_keys.cpp LIBS offlinewindow)
orvel_test(tst_identry GUI SOURCES tst_identry.cpp LIBS offlinewindow)

# End-to-end flows: the real window and link against the simulated reader on
# a pseudo-terminal.
if(UNIX)
  add_library(guirig STATIC guirig.cpp guirig.h)
  target_link_libraries(guirig PUBLIC ui settings readersim Qt6::Test)
  orvel_warnings(guirig)
  orvel_test(tst_connect GUI SOURCES tst_connect.cpp LIBS guirig)
  orvel_test(tst_polling GUI SOURCES tst_polling.cpp LIBS guirig)
  orvel_test(tst_cardwrite GUI SOURCES tst_cardwrite.cpp LIBS guirig)
  orvel_test(tst_mode3gui GUI SOURCES tst_mode3gui.cpp LIBS guirig)
endif()

# The window with the issued-card ledger (SQLite, and the private
# PostgreSQL server of tests/pgserver).
if(UNIX)
  include(${CMAKE_CURRENT_LIST_DIR}/pgserver.cmake)
  orvel_test(tst_ledgergui GUI SOURCES tst_ledgergui.cpp ledgercsv.h LIBS guirig ledger pgserver)
  # The station and the window writing cards through a ledger held locked
  # most of the time: minutes, so on its own, one test per backend.
  add_executable(tst_ledgerstall tst_ledgerstall.cpp recordingbeeper.h)
  target_link_libraries(tst_ledgerstall PRIVATE Qt6::Test guirig station ledger pgserver)
  orvel_warnings(tst_ledgerstall)
  add_test(NAME tst_ledgerstall_sqlite
           COMMAND tst_ledgerstall station:SQLite window:SQLite)
  add_test(NAME tst_ledgerstall_postgres
           COMMAND tst_ledgerstall station:PostgreSQL window:PostgreSQL)
  set_tests_properties(tst_ledgerstall_sqlite tst_ledgerstall_postgres PROPERTIES TIMEOUT 1800
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QTEST_FUNCTION_TIMEOUT=1700000")
endif()
