# The batch station's parts that need no reader.
orvel_test(tst_stationoptions SOURCES tst_stationoptions.cpp LIBS station)
