orvel_test(tst_store SOURCES tst_store.cpp LIBS settings)
orvel_test(tst_beeper SOURCES tst_beeper.cpp LIBS beeper)
orvel_test(tst_settings GUI SOURCES tst_settings.cpp LIBS ui)
