# The private PostgreSQL server of the ledger's tests and of the benchmarks.
include_guard(GLOBAL)
add_library(pgserver STATIC
  ${CMAKE_CURRENT_LIST_DIR}/pgserver.cpp ${CMAKE_CURRENT_LIST_DIR}/pgserver.h)
target_include_directories(pgserver PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_features(pgserver PUBLIC cxx_std_20)
target_link_libraries(pgserver PUBLIC Qt6::Core Qt6::Sql)
orvel_warnings(pgserver)
