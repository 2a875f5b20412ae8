# The environment every test runs in, given to CTest itself: a bare `ctest` in a build folder then
# runs the tests as ./test.sh does (the sanitizers' settings and suppressions, Qt without a
# display). A CTest include file sets the variables in ctest's own environment as it reads the
# tests, before any runs, so that every test inherits them: the discovered GoogleTest cases and the
# tests added by name alike, in whichever folder they are defined.

# Writes the include file and has CTest read it in `dir` and every folder below it (ctest may be run
# in any of them).
function(quendal_test_environment dir)
  set(variables "QT_QPA_PLATFORM=offscreen")
  if(QUENDAL_SANITIZE)
    list(APPEND variables
      "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0"
      "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
      "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/scripts/lsan.supp")
  endif()
  if(QUENDAL_TSAN)
    list(APPEND variables
      "TSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/scripts/tsan.supp:halt_on_error=1:second_deadlock_stack=1")
  endif()
  set(text "# Written by cmake/TestEnvironment.cmake: the environment of every test.\n")
  foreach(variable ${variables})
    string(FIND "${variable}" "=" split)
    string(SUBSTRING "${variable}" 0 ${split} name)
    math(EXPR start "${split} + 1")
    string(SUBSTRING "${variable}" ${start} -1 value)
    string(APPEND text "set(ENV{${name}} [==[${value}]==])\n")
  endforeach()
  set(file ${CMAKE_BINARY_DIR}/TestEnvironment.cmake)
  file(CONFIGURE OUTPUT ${file} CONTENT "${text}")
  _quendal_include_in_tests(${dir} ${file})
endfunction()

function(_quendal_include_in_tests dir file)
  set_property(DIRECTORY ${dir} APPEND PROPERTY TEST_INCLUDE_FILES ${file})
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    _quendal_include_in_tests(${sub} ${file})
  endforeach()
endfunction()
