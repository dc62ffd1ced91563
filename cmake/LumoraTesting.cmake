# lumora_add_gtest(<name> [QT] SOURCES ... LIBS ... [LABELS ...])
# With QT the binary runs inside a QApplication (tests/support/QtTestMain.cpp)
# with private XDG folders; without, GoogleTest's own main.
# One GoogleTest binary per area, run by ctest as one test under the
# offscreen platform so that real widgets work without a display.
function(lumora_add_gtest name)
  cmake_parse_arguments(ARG "QT" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest)
  # tests/support's header-only helpers (PeerRequirement.h) for every binary.
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  if(ARG_QT)
    target_link_libraries(${name} PRIVATE lumora_test_support)
  else()
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${ARG_TIMEOUT}
    LABELS "${ARG_LABELS}"
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QTWEBENGINE_DISABLE_SANDBOX=1;LUMORA_SOURCE_DIR=${CMAKE_SOURCE_DIR};LUMORA_BINARY_DIR=${CMAKE_BINARY_DIR}")
endfunction()
