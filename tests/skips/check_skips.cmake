cmake_minimum_required(VERSION 3.20)
# Configures and runs the fixture project without and with CI set and
# compares each test's outcome with the table below. The fixture's own
# output is shown only on a mismatch: it names the skip pattern, which this
# test must not print when it passes under CI.
set(expected
  # test                 without CI  with CI
  fixture.placeholder    Skipped     Failed
  fixture.undeclared     Passed      Failed
  fixture.other_skip     Skipped     Skipped
  fixture.own_failure    Failed      Failed
  fixture.values         Passed      Passed)

set(mismatches 0)
foreach(mode plain ci)
  set(build ${WORK}/${mode})
  file(REMOVE_RECURSE ${build})
  if(mode STREQUAL "ci")
    set(environment CI=1)
  else()
    set(environment --unset=CI)
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env ${environment}
      ${CMAKE_COMMAND} -S ${FIXTURE} -B ${build} -G ${GENERATOR}
      -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DSKIPS_FILE=${SKIPS_FILE}
    RESULT_VARIABLE rc OUTPUT_VARIABLE configure_output ERROR_VARIABLE configure_output)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "configuring the fixture (${mode}) failed:\n${configure_output}")
  endif()
  execute_process(COMMAND ${CTEST} --test-dir ${build}
    OUTPUT_VARIABLE ctest_output ERROR_VARIABLE ctest_output)

  set(rows ${expected})
  while(rows)
    list(POP_FRONT rows test plain_outcome ci_outcome)
    set(want ${${mode}_outcome})
    string(REGEX MATCH " ${test} \\.+ *(\\*\\*\\*)?([A-Za-z]+)" found "${ctest_output}")
    set(got "${CMAKE_MATCH_2}")
    if(got STREQUAL want)
      message(STATUS "${mode}: ${test} ${got}")
    else()
      message("${mode}: ${test} is '${got}', expected ${want}")
      math(EXPR mismatches "${mismatches} + 1")
    endif()
  endwhile()
  if(mismatches GREATER 0)
    message(FATAL_ERROR "the fixture's tests (${mode}):\n${ctest_output}")
  endif()
endforeach()
