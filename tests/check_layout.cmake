# Checks that includes run one way through the tree, and that the cards
# library links nothing: a look at the sources, run as a test.
#   cmake -DSOURCE_DIR=<top> -DCARDS_LINKS=<file> -P check_layout.cmake
# CARDS_LINKS names a file holding the cards target's link libraries, as
# the build wrote them (empty when it links nothing).

cmake_minimum_required(VERSION 3.25)

# What each folder may include of the project, itself included. app/ may
# include everything; tests/, bench/ and fuzz/ are not checked.
set(may_cards cards)
set(may_cmdline cmdline)
set(may_link cards link)
set(may_ledger cards ledger)
set(may_sim cards cmdline sim)
set(may_ui cards link ledger ui)
set(may_station cards cmdline link ledger station)
set(folders cards cmdline link ledger sim ui station)
set(project_folders app bench cards cmdline fuzz ledger link sim station tests ui)

# cards/ is standard C++: its <...> includes must be headers of the C++
# standard library.
set(standard_headers
  algorithm any array atomic barrier bit bitset cassert cctype cerrno cfenv cfloat charconv
  chrono cinttypes climits clocale cmath codecvt compare complex concepts condition_variable
  coroutine csetjmp csignal cstdarg cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar
  cwctype deque exception execution filesystem format forward_list fstream functional future
  initializer_list iomanip ios iosfwd iostream istream iterator latch limits list locale map
  memory memory_resource mutex new numbers numeric optional ostream queue random ranges ratio
  regex scoped_allocator semaphore set shared_mutex source_location span sstream stack
  stdexcept stop_token streambuf string string_view syncstream system_error thread tuple
  type_traits typeindex typeinfo unordered_map unordered_set utility valarray variant vector
  version)

set(problems "")
foreach(folder IN LISTS folders)
  if(NOT IS_DIRECTORY "${SOURCE_DIR}/${folder}")
    continue()
  endif()
  file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}"
    "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.cpp")
  foreach(source IN LISTS sources)
    file(STRINGS "${SOURCE_DIR}/${source}" includes REGEX "^[ \t]*#[ \t]*include")
    foreach(line IN LISTS includes)
      if(line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
        set(path "${CMAKE_MATCH_1}")
        # "frame.h" is the folder's own; "app/cli.h" names a folder.
        if(path MATCHES "^([^/]+)/" AND CMAKE_MATCH_1 IN_LIST project_folders)
          if(NOT CMAKE_MATCH_1 IN_LIST may_${folder})
            list(APPEND problems "${source}: ${folder}/ may not include ${path}")
          endif()
        endif()
      elseif(folder STREQUAL "cards" AND line MATCHES "#[ \t]*include[ \t]*<([^>]+)>")
        if(NOT CMAKE_MATCH_1 IN_LIST standard_headers)
          list(APPEND problems "${source}: cards/ may include only the standard library, not <${CMAKE_MATCH_1}>")
        endif()
      endif()
    endforeach()
  endforeach()
endforeach()

file(READ "${CARDS_LINKS}" cards_links)
string(STRIP "${cards_links}" cards_links)
if(NOT cards_links STREQUAL "")
  list(APPEND problems "the cards library links ${cards_links}, but may link nothing")
endif()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "layout:\n  ${text}")
endif()
message(STATUS "layout: includes run one way; cards links nothing")
