# The simulated reader needs POSIX pseudo-terminals.
if(UNIX)
  orvel_test(tst_simdecode SOURCES tst_simdecode.cpp LIBS readersim)
  orvel_test(tst_sim SOURCES tst_sim.cpp tst_simline.h LIBS readersim)
  orvel_test(tst_simoperator SOURCES tst_simoperator.cpp tst_simline.h LIBS readersim)
  orvel_test(tst_simprogram SOURCES tst_simprogram.cpp tst_simline.h LIBS readersim)
  target_compile_definitions(tst_simprogram PRIVATE
    ORVEL_READER_SIM_EXE="$<TARGET_FILE:orvel-reader-sim>"
    ORVEL_READER_SIM_MAN="${PROJECT_SOURCE_DIR}/packaging/man/orvel-reader-sim.1"
    ORVEL_VERSION="${PROJECT_VERSION}")
  add_dependencies(tst_simprogram orvel-reader-sim)
endif()
