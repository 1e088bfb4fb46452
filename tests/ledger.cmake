# The issued-card ledger against SQLite files and a private PostgreSQL server
# (pgserver, started and stopped by each test program).
if(UNIX)
  include(${CMAKE_CURRENT_LIST_DIR}/pgserver.cmake)

  # The ledger in a process of its own: another user, or several desks.
  add_executable(ledger-helper ledgerhelper.cpp)
  target_link_libraries(ledger-helper PRIVATE ledger)
  orvel_warnings(ledger-helper)

  orvel_test(tst_ledger SOURCES tst_ledger.cpp ledgercsv.h LIBS ledger pgserver)
  orvel_test(tst_ledgertarget SOURCES tst_ledgertarget.cpp LIBS ledger pgserver)
  orvel_test(tst_cardslog SOURCES tst_cardslog.cpp tst_cardfakes.h ledgercsv.h LIBS ledger)
  orvel_test(tst_ledgerrace SOURCES tst_ledgerrace.cpp ledgercsv.h LIBS ledger pgserver)
  foreach(t tst_ledger tst_ledgertarget tst_ledgerrace)
    target_compile_definitions(${t} PRIVATE LEDGER_HELPER_EXE="$<TARGET_FILE:ledger-helper>")
    add_dependencies(${t} ledger-helper)
  endforeach()
endif()
