# lumora_add_gtest(<name> [QT] SOURCES ... LIBS ...
#                  [UNIT_SUITES suite ... | "*"] [TIMEOUT seconds])
# With QT the binary runs inside a QApplication (tests/support/QtTestMain.cpp)
# with private XDG folders; without, GoogleTest's own main.
# ctest sees each test case on its own, so that one can be run or listed by
# name. The suites named in UNIT_SUITES need no peer (no server, keyring or
# loopback fake, no widget beyond the offscreen platform) and are labelled
# "unit": `ctest -L unit` answers in seconds. Every other suite is labelled
# "peer" and holds the "peers" lock, so peer tests run one at a time even
# under `ctest -j`, as the servers they share expect. (One label each: the
# discovered tests' properties cannot carry a list.) A new suite is a peer
# suite until it is named here: the quick loop stays quick.
include(GoogleTest)

function(lumora_add_gtest name)
  cmake_parse_arguments(ARG "QT" "TIMEOUT" "SOURCES;LIBS;UNIT_SUITES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest)
  # tests/support's header-only helpers (PeerRequirement.h) for every binary.
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  if(ARG_QT)
    target_link_libraries(${name} PRIVATE lumora_test_support)
  else()
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()

  # "*" names every suite; a parametrised one is named as "Prefix/Suite".
  set(unit_filter "")
  foreach(suite IN LISTS ARG_UNIT_SUITES)
    if(suite STREQUAL "*")
      set(unit_filter "*")
      break()
    endif()
    string(APPEND unit_filter "${suite}.*:")
  endforeach()
  # Listed when ctest runs, not at build time: a sanitizer build need not
  # start every test binary to link.
  if(unit_filter)
    gtest_discover_tests(${name}
      TEST_FILTER "${unit_filter}"
      EXTRA_ARGS --gtest_color=no
      NO_PRETTY_VALUES
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS unit)
    if(unit_filter STREQUAL "*")
      return()
    endif()
    set(peer_filter "-${unit_filter}")
  else()
    set(peer_filter "*")
  endif()
  gtest_discover_tests(${name}
    TEST_FILTER "${peer_filter}"
    EXTRA_ARGS --gtest_color=no
    NO_PRETTY_VALUES
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS peer RESOURCE_LOCK peers)
endfunction()
