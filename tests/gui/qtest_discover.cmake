# SPDX-License-Identifier: MIT
# Read by CTest before it runs the tests: one test per test function of a QtTest program, as
# the program itself lists them (-functions), each run on its own as `PROGRAM FUNCTION`.
#   qtest_cmake        the cmake program
#   qtest_program      the QtTest program
#   qtest_prefix       put before each function's name to make the test's name
#   qtest_environment  NAME=VALUE for the listing and for every test (the Qt platform)
if(NOT EXISTS "${qtest_program}")
  # Not built: one test that fails and says so, rather than no tests at all.
  add_test("${qtest_prefix}NOT_BUILT" "${qtest_program}")
  return()
endif()
execute_process(
  COMMAND "${qtest_cmake}" -E env ${qtest_environment} "${qtest_program}" -functions
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status TIMEOUT 60)
string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*\\(\\)" functions "${listing}")
if(NOT status EQUAL 0 OR functions STREQUAL "")
  # The listing failed: one test that fails with the program's own word, for the log.
  add_test("${qtest_prefix}DISCOVERY_FAILED" "${qtest_cmake}" -E echo
           "${qtest_program} -functions: status ${status}: ${errors}")
  set_tests_properties("${qtest_prefix}DISCOVERY_FAILED" PROPERTIES WILL_FAIL TRUE)
  return()
endif()
foreach(function IN LISTS functions)
  string(REPLACE "()" "" function "${function}")
  add_test("${qtest_prefix}${function}" "${qtest_program}" "${function}")
  set_tests_properties("${qtest_prefix}${function}" PROPERTIES ENVIRONMENT "${qtest_environment}")
endforeach()
