# Writes the CTest tests of one GoogleTest program: one test per suite, run in
# one process with the suite's filter. A sanitized process costs about half a
# second to start and to end (the leak check), so one process per suite
# instead of per test halves the summed time of the fast tests.
# A suite counts as skipped only when the program closes with the line SKIPPED
# (written by the tests' entry when every test that ran was skipped and none
# failed), whatever its exit code.
# With NICENESS, each runs under `nice -n NICENESS`.
#   cmake -D EXE=<program> -D NAME=<program name> -D OUT=<file> -D WORKDIR=<dir> -D SKIPPED=<line>
#         [-D NICENESS=<n>] -P gtest_suites.cmake
if(NOT SKIPPED)
  message(FATAL_ERROR "gtest_suites.cmake needs SKIPPED, the line of a program whose tests were all skipped")
endif()
execute_process(COMMAND "${EXE}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKDIR}"
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result TIMEOUT 60)
if(NOT result EQUAL 0)
  file(REMOVE "${OUT}")
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${result}):\n${listing}${errors}")
endif()
# A parameter's printed value may hold ';', CMake's list separator.
string(REPLACE ";" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(script "")
set(nice "")
if(NICENESS)
  set(nice "nice -n ${NICENESS} ")
endif()
foreach(line IN LISTS lines)
  # A suite's line starts at the first column ("Suite." or "Prefix/Suite/0.  # TypeParam = ..."),
  # its tests' lines are indented.
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    set(test "${NAME}.${suite}")
    string(APPEND script
      "add_test([==[${test}]==] ${nice}[==[${EXE}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${test}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKDIR}]==] TIMEOUT 900"
      " SKIP_REGULAR_EXPRESSION [==[${SKIPPED}]==])\n")
  endif()
endforeach()
file(WRITE "${OUT}.new" "${script}")
file(RENAME "${OUT}.new" "${OUT}")
