include(GoogleTest)

# kel_add_test(NAME LABEL area SOURCES ... LIBS ... [QT_MAIN | PRIVATE_DISPLAY]
#              [ENV VAR=VALUE ...] [ENV_MODIFICATION VAR=unset: ...] [OUTPUT_DIR dir])
# One GoogleTest executable per area. QT_MAIN links a main() that creates a
# QApplication; those executables list their tests at ctest time (under
# xvfb-run when `make test` has no display), not at build time.
# PRIVATE_DISPLAY links a main() that runs the tests on a virtual X display
# of their own (see tests/support/display/PrivateDisplayTestMain.cpp).
# OUTPUT_DIR (default build/tests) places the executable in a layout of its
# own, for tests that find files relative to the executable.
function(kel_add_test name)
  cmake_parse_arguments(T "QT_MAIN;PRIVATE_DISPLAY" "LABEL;OUTPUT_DIR" "SOURCES;LIBS;ENV;ENV_MODIFICATION" ${ARGN})
  if(NOT T_OUTPUT_DIR)
    set(T_OUTPUT_DIR ${CMAKE_BINARY_DIR}/tests)
  endif()
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${T_OUTPUT_DIR})
  target_link_libraries(${name} PRIVATE ${T_LIBS} kel_test_support GTest::gmock)
  kel_warnings(${name})
  if(T_PRIVATE_DISPLAY)
    target_link_libraries(${name} PRIVATE kel_test_support_private_display)
    set(mode PRE_TEST)
  elseif(T_QT_MAIN)
    target_link_libraries(${name} PRIVATE kel_test_support_qt_main)
    set(mode PRE_TEST)
  else()
    target_link_libraries(${name} PRIVATE GTest::gmock_main)
    set(mode POST_BUILD)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE ${mode}
    DISCOVERY_TIMEOUT 60
    TEST_LIST ${name}_TESTS
    PROPERTIES LABELS "${T_LABEL}")
  # The environment is not passed through PROPERTIES above: the discovery
  # flattens them into one list of names and values, so two variables would
  # turn into a property name and its value, and an empty value would shift
  # every later pair. Set on the discovered tests afterwards instead, from a
  # file that ctest includes after the discovery's own.
  if(T_ENV OR T_ENV_MODIFICATION)
    set(envProperties "")
    if(T_ENV)
      string(APPEND envProperties " ENVIRONMENT [==[${T_ENV}]==]")
    endif()
    if(T_ENV_MODIFICATION)
      string(APPEND envProperties " ENVIRONMENT_MODIFICATION [==[${T_ENV_MODIFICATION}]==]")
    endif()
    set(envFile ${CMAKE_CURRENT_BINARY_DIR}/${name}_environment.cmake)
    file(GENERATE OUTPUT ${envFile} CONTENT
      "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES${envProperties})\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${envFile})
  endif()
endfunction()

# kel_run_alone(TARGET REGEX): the discovered tests of TARGET whose names
# match REGEX run with no other test beside them. For tests that keep every
# core busy on purpose: beside them, another test's shader hosts (in the idle
# class, as the application runs them) would get no core at all.
function(kel_run_alone name regex)
  set(serialFile ${CMAKE_CURRENT_BINARY_DIR}/${name}_alone.cmake)
  file(GENERATE OUTPUT ${serialFile} CONTENT
    "foreach(test IN LISTS ${name}_TESTS)\n  if(test MATCHES [==[${regex}]==])\n    set_tests_properties(\${test} PROPERTIES RUN_SERIAL TRUE)\n  endif()\nendforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${serialFile})
endfunction()
