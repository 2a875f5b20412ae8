# The environment every test gets through CTest adds to what the user has set instead of replacing
# it: run as a test with -DINCLUDE_FILE=<the include file> -DCTEST=<ctest> -DWORK=<scratch folder>.
# A scratch CTest folder reads the include file twice (as ctest does, once per folder) and runs a
# test that prints its environment, under settings of a user's own. The folder is made afresh
# beside WORK for each run, so that two runs of the suite at once do not share it.
get_filename_component(parent ${WORK} DIRECTORY)
file(MAKE_DIRECTORY ${parent})
execute_process(COMMAND mktemp -d ${WORK}.XXXXXX OUTPUT_VARIABLE scratch RESULT_VARIABLE made
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT made EQUAL 0)
  message(FATAL_ERROR "cannot make a scratch folder beside ${WORK}")
endif()
set(WORK ${scratch})
file(WRITE ${WORK}/CTestTestfile.cmake
  "include([==[${INCLUDE_FILE}]==])\ninclude([==[${INCLUDE_FILE}]==])\nadd_test(env [==[${CMAKE_COMMAND}]==] -E environment)\n")
set(user ASAN_OPTIONS=verbosity=0 UBSAN_OPTIONS=report_error_type=1 LSAN_OPTIONS=report_objects=1
  TSAN_OPTIONS=history_size=2 QT_QPA_PLATFORM=minimal)
execute_process(COMMAND ${CMAKE_COMMAND} -E env ${user} ${CTEST} -V
  WORKING_DIRECTORY ${WORK} OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE result)
file(REMOVE_RECURSE ${WORK})
if(NOT result EQUAL 0)
  message(FATAL_ERROR "ctest failed: ${out}")
endif()
file(READ ${INCLUDE_FILE} include)
set(failures "")
foreach(setting ${user})
  string(FIND "${setting}" "=" split)
  string(SUBSTRING "${setting}" 0 ${split} name)
  math(EXPR start "${split} + 1")
  string(SUBSTRING "${setting}" ${start} -1 own)
  string(FIND "${include}" "ENV{${name}}" mentioned)
  if(mentioned LESS 0)
    continue() # not a setting of this build
  endif()
  # The user's own value stays: after ours for the sanitizers, before the offscreen fallback for Qt.
  if(name STREQUAL "QT_QPA_PLATFORM")
    set(expected "${name}=${own};offscreen\n")
  else()
    set(expected ":${own}\n")
  endif()
  string(REGEX MATCH "${name}=[^\n]*\n" line "${out}")
  string(STRIP "${line}" shown)
  string(FIND "${line}" "${expected}" at)
  if(at LESS 0 OR (NOT name STREQUAL "QT_QPA_PLATFORM" AND line STREQUAL "${name}=${own}\n"))
    string(APPEND failures "${name}: ${shown} (expected the user's \"${own}\" kept beside ours)\n")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
