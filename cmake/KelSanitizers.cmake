# The options and suppressions of a sanitizer build (KEL_SANITIZE) are built
# into every program of the tree, so that they reach it however it starts:
# under ctest, as a program a test or a script starts, as the application's
# own helper processes, or by hand. An environment that was cleared or set by
# a test for its own needs (ASAN_OPTIONS=...:detect_leaks=0) keeps them.

# The generated source, from tests/asan.supp, tests/lsan.supp and
# tests/tsan.supp; a changed file configures the tree again.
function(kel_sanitizer_defaults_source out)
  foreach(kind asan lsan tsan)
    set(file ${CMAKE_SOURCE_DIR}/tests/${kind}.supp)
    set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
    string(TOUPPER ${kind} upper)
    file(READ ${file} KEL_${upper}_SUPPRESSIONS)
  endforeach()
  configure_file(${CMAKE_SOURCE_DIR}/cmake/SanitizerDefaults.cpp.in ${out} @ONLY)
endfunction()

# Links the defaults into every executable defined in `dir` and below. Called
# once every target exists.
function(kel_link_sanitizer_defaults dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      target_link_libraries(${target} PRIVATE kel_sanitizer_defaults)
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    kel_link_sanitizer_defaults(${subdirectory})
  endforeach()
endfunction()
