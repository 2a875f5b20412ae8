# The environment every test runs in, given to CTest itself: a bare `ctest` in a build folder then
# runs the tests as ./test.sh does (the sanitizers' settings and suppressions of
# scripts/sanitizers.env, Qt without a display). A CTest include file sets the variables in ctest's
# own environment as it reads the tests, before any runs, so that every test inherits them: the
# discovered GoogleTest cases and the tests added by name alike, in whichever folder they are
# defined. What the user has set is added to, not replaced: the user's own sanitizer flags come
# after ours (and so win where both set one), and a Qt platform of the user's own is tried before
# the offscreen one, which stays as the fallback (so the tests still run without a display).

# Writes the include file and has CTest read it in `dir` and every folder below it (ctest may be run
# in any of them).
function(quendal_test_environment dir)
  # What the include file does for a sanitizer's setting and for Qt's platform. ctest reads the file
  # in every folder: each variable is added to only once.
  set(sanitizer_template [=[
set(ours [==[@value@]==])
string(FIND "$ENV{@name@}" "${ours}" at)
if(NOT at EQUAL 0)
  if("$ENV{@name@}" STREQUAL "")
    set(ENV{@name@} "${ours}")
  else()
    set(ENV{@name@} "${ours}:$ENV{@name@}")
  endif()
endif()
]=])
  set(qt_platform [=[
string(LENGTH "$ENV{QT_QPA_PLATFORM}" length)
set(tail "")
if(length GREATER_EQUAL 9)
  math(EXPR from "${length} - 9")
  string(SUBSTRING "$ENV{QT_QPA_PLATFORM}" ${from} -1 tail)
endif()
if(NOT tail STREQUAL "offscreen")
  if("$ENV{QT_QPA_PLATFORM}" STREQUAL "")
    set(ENV{QT_QPA_PLATFORM} "offscreen")
  else()
    set(ENV{QT_QPA_PLATFORM} "$ENV{QT_QPA_PLATFORM};offscreen")
  endif()
endif()
]=])
  set(text "# Written by cmake/TestEnvironment.cmake: the environment of every test.\n${qt_platform}")
  file(STRINGS ${CMAKE_SOURCE_DIR}/scripts/sanitizers.env lines REGEX "^[A-Z_]+=")
  foreach(line ${lines})
    string(FIND "${line}" "=" split)
    string(SUBSTRING "${line}" 0 ${split} name)
    math(EXPR start "${split} + 1")
    string(SUBSTRING "${line}" ${start} -1 value)
    string(REPLACE "@ROOT@" "${CMAKE_SOURCE_DIR}" value "${value}")
    # The ThreadSanitizer's settings in its build, the others in the AddressSanitizer one.
    if(name STREQUAL "TSAN_OPTIONS")
      set(wanted ${QUENDAL_TSAN})
    else()
      set(wanted ${QUENDAL_SANITIZE})
    endif()
    if(wanted)
      string(CONFIGURE "${sanitizer_template}" setting @ONLY)
      string(APPEND text "${setting}")
    endif()
  endforeach()
  set(file ${CMAKE_BINARY_DIR}/TestEnvironment.cmake)
  set(old "")
  if(EXISTS ${file})
    file(READ ${file} old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE ${file} "${text}")
  endif()
  _quendal_include_in_tests(${dir} ${file})
endfunction()

function(_quendal_include_in_tests dir file)
  set_property(DIRECTORY ${dir} APPEND PROPERTY TEST_INCLUDE_FILES ${file})
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    _quendal_include_in_tests(${sub} ${file})
  endforeach()
endfunction()
