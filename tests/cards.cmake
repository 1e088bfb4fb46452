orvel_test(tst_numtext SOURCES tst_numtext.cpp LIBS cards)
orvel_test(tst_encoders SOURCES tst_encoders.cpp LIBS cards)
orvel_test(tst_writecycle SOURCES tst_writecycle.cpp tst_cardfakes.h LIBS cards)
orvel_test(tst_mode3 SOURCES tst_mode3.cpp tst_cardfakes.h LIBS cards)
