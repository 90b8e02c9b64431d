# Tests that cannot run because a tool is missing. The convention for every
# test area: such a test prints a line "SHEEN_SKIP: <why>" and has the
# property SKIP_REGULAR_EXPRESSION "SHEEN_SKIP:", set with
# set_tests_properties (sheen_add_skipped_test below does both for a
# placeholder); a machine without the tool then reports it as skipped.
#
# CI installs every tool through scripts/bootstrap.sh, so there a skip means a
# missing install step and must fail. When the environment variable CI is set
# at configure time (scripts/test.sh configures on every run),
# set_tests_properties is wrapped for the rest of the configuration: the
# wrapper drops the skip pattern and adds it as a failure pattern to every test
# it names, so a test that prints the line fails whether or not it declared the
# skip. Other skip patterns (not a missing tool) stay. A GoogleTest case is
# the exception: CTest reports its GTEST_SKIP as skipped whatever else it
# prints, so a case that skips for a missing tool checks CI itself and fails. CMake before 3.28 cannot
# change another directory's tests afterwards, hence a wrapper installed before
# the areas rather than a walk over them at the end.
include_guard(GLOBAL)

set(SHEEN_SKIP_PATTERN "SHEEN_SKIP:")

# A placeholder that only reports why the real test cannot run here.
function(sheen_add_skipped_test name labels why)
  add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -E echo "${SHEEN_SKIP_PATTERN} ${why}")
  set_tests_properties(${name} PROPERTIES
    LABELS "${labels}" SKIP_REGULAR_EXPRESSION "${SHEEN_SKIP_PATTERN}")
endfunction()

# Quotes a value as a bracket argument that no part of it can close early.
function(sheen_bracket_argument out value)
  set(equals "=")
  while(value MATCHES "]${equals}]" OR value MATCHES "]${equals}$")
    string(APPEND equals "=")
  endwhile()
  set(${out} "[${equals}[${value}]${equals}]" PARENT_SCOPE)
endfunction()

if(NOT "$ENV{CI}" STREQUAL "")
  message(STATUS "CI is set: a test that prints \"${SHEEN_SKIP_PATTERN}\" fails instead of being skipped")
  function(set_tests_properties)
    # Each argument is read whole (values may be lists) and passed on as a
    # bracket argument, so the real command sees exactly the same values.
    set(tests "")
    set(call "")
    set(index 0)
    while(index LESS ARGC)
      set(argument "${ARGV${index}}")
      math(EXPR index "${index} + 1")
      sheen_bracket_argument(quoted "${argument}")
      string(APPEND call " ${quoted}")
      if(argument STREQUAL "PROPERTIES")
        break()
      endif()
      list(APPEND tests "${argument}")
    endwhile()
    while(index LESS ARGC)
      set(key "${ARGV${index}}")
      math(EXPR value_index "${index} + 1")
      math(EXPR index "${index} + 2")
      set(value "${ARGV${value_index}}")
      if(key STREQUAL "SKIP_REGULAR_EXPRESSION")
        list(REMOVE_ITEM value "${SHEEN_SKIP_PATTERN}")
        if(value STREQUAL "")
          continue()
        endif()
      endif()
      sheen_bracket_argument(quoted_key "${key}")
      sheen_bracket_argument(quoted_value "${value}")
      string(APPEND call " ${quoted_key} ${quoted_value}")
    endwhile()
    cmake_language(EVAL CODE "_set_tests_properties(${call})")
    foreach(test IN LISTS tests)
      get_test_property(${test} FAIL_REGULAR_EXPRESSION failures)
      if(failures STREQUAL "NOTFOUND")
        set(failures "")
      endif()
      if(NOT SHEEN_SKIP_PATTERN IN_LIST failures)
        list(APPEND failures "${SHEEN_SKIP_PATTERN}")
        _set_tests_properties(${test} PROPERTIES FAIL_REGULAR_EXPRESSION "${failures}")
      endif()
    endforeach()
  endfunction()
endif()
