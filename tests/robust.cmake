# Robustness suites on the real window, link and simulated reader (guirig,
# from ui.cmake): a production-line soak with random reader faults, the
# pulled cable, and clicks and keys delivered in the middle of exchanges.
if(UNIX)
  # The soak here is the short run; the long one is the same binary with
  # ORVEL_SOAK_CYCLES set (see tst_soak.cpp).
  orvel_test(tst_soak GUI SOURCES tst_soak.cpp LIBS guirig)
  orvel_test(tst_pulledcable GUI SOURCES tst_pulledcable.cpp LIBS guirig)
  orvel_test(tst_clickstorm GUI SOURCES tst_clickstorm.cpp LIBS guirig)
  # Minutes, not seconds: past QtTest's own five-minute limit on a slow machine.
  set_tests_properties(tst_soak tst_clickstorm PROPERTIES TIMEOUT 900
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QTEST_FUNCTION_TIMEOUT=840000")
endif()
