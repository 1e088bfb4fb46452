orvel_test(tst_frame SOURCES tst_frame.cpp LIBS link)
orvel_test(tst_readerline SOURCES tst_readerline.cpp LIBS link)

if(UNIX)
  add_executable(linktest_holder linktest_holder.cpp)
  target_link_libraries(linktest_holder PRIVATE link)
  orvel_warnings(linktest_holder)

  orvel_test(tst_link SOURCES tst_link.cpp ptypeer.cpp ptypeer.h LIBS link)
  add_dependencies(tst_link linktest_holder)
  target_compile_definitions(tst_link PRIVATE
    LINKTEST_HOLDER="$<TARGET_FILE:linktest_holder>")
endif()
