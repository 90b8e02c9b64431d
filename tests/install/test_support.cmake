# Shared by the install and package test scripts.

# Fails unless every named variable is set and not empty.
function(require_variables script)
  foreach(var ${ARGN})
    if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
      message(FATAL_ERROR "${script}: ${var} not set")
    endif()
  endforeach()
endfunction()

# Sets `work` to a fresh directory of its own under WORK_ROOT, so that
# parallel tests and repeated runs never meet.
macro(make_work_directory name)
  string(RANDOM LENGTH 8 ALPHABET abcdefghijklmnopqrstuvwxyz0123456789 tag)
  set(work ${WORK_ROOT}/${name}-${tag})
  file(REMOVE_RECURSE ${work})
  file(MAKE_DIRECTORY ${work})
endmacro()

# Runs a command, fails with its output on a non-zero exit, and leaves its
# standard output in run_output. With RUN_ECHO set the output is also shown.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " line "${ARGN}")
    message(FATAL_ERROR "failed (${rc}): ${line}\n${out}\n${err}\n(work directory kept: ${work})")
  endif()
  if(RUN_ECHO AND NOT out STREQUAL "")
    message(STATUS "${out}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()
