orvel_test(tst_window GUI SOURCES tst_window.cpp LIBS ui)
orvel_test(tst_indicators GUI SOURCES tst_indicators.cpp LIBS ui)
orvel_test(tst_keys GUI SOURCES tst_keys.cpp LIBS ui)
orvel_test(tst_identry GUI SOURCES tst_identry.cpp LIBS ui)
