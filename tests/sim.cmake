# The simulated reader needs POSIX pseudo-terminals.
if(UNIX)
  orvel_test(tst_simdecode SOURCES tst_simdecode.cpp LIBS readersim)
  orvel_test(tst_sim SOURCES tst_sim.cpp LIBS readersim)
  target_compile_definitions(tst_sim PRIVATE
    ORVEL_READER_SIM_EXE="$<TARGET_FILE:orvel-reader-sim>"
    ORVEL_VERSION="${PROJECT_VERSION}")
  add_dependencies(tst_sim orvel-reader-sim)
endif()
