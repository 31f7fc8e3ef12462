# brindle_test(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2 [TSAN] [DISPLAY | WHITE_ROOT] [LABELS l1 l2])
#
# One GoogleTest executable whose cases are registered with CTest one by one.
# TSAN     also build and run it in the ThreadSanitizer build (concurrency tests).
# DISPLAY  needs an X display: each test case runs on a private Xvfb of its
#          own (scripts/xvfb-private.sh), so parallel desktop tests never share
#          a screen, the pointer or the keyboard focus.
# WHITE_ROOT  as DISPLAY, on an Xvfb whose root window is white
#          (scripts/xvfb-white-root.sh): pictures show what windows leave
#          uncovered.
if(BRINDLE_BUILD_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

function(brindle_test NAME)
  if(NOT BRINDLE_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "TSAN;DISPLAY;WHITE_ROOT" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(BRINDLE_SANITIZER STREQUAL "thread" AND NOT T_TSAN)
    return()
  endif()
  set(display_script ${CMAKE_SOURCE_DIR}/scripts/xvfb-private.sh)
  if(T_WHITE_ROOT)
    set(T_DISPLAY ON)
    set(display_script ${CMAKE_SOURCE_DIR}/scripts/xvfb-white-root.sh)
  endif()
  set(labels ${T_LABELS})
  if(T_TSAN)
    list(APPEND labels tsan)
  endif()
  if(T_DISPLAY)
    list(APPEND labels display)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(props TIMEOUT ${T_TIMEOUT})
  if(labels)
    list(APPEND props LABELS "${labels}")
  endif()
  add_executable(${NAME} ${T_SOURCES})
  if(T_DISPLAY)
    set_target_properties(${NAME} PROPERTIES
      CROSSCOMPILING_EMULATOR ${display_script})
  endif()
  target_link_libraries(${NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  # Listing the cases is quick, but on a loaded machine a sanitized binary
  # can take longer to start than the default 5 s: a listing that fails
  # fails the whole ctest run.
  gtest_discover_tests(${NAME}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    PROPERTIES ${props}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()
