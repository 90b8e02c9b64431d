cmake_minimum_required(VERSION 3.20)
# Fails on any fused multiply-add or multiply-subtract instruction in the given
# ARM64 binaries: scalar fmadd/fmsub/fnmadd/fnmsub and vector fmla/fmls (also
# their by-element and widening forms). Binaries that do not exist are
# skipped, so the plugin may live in either bundle folder.
set(checked 0)
foreach(file IN LISTS FILES)
  if(NOT EXISTS ${file})
    continue()
  endif()
  execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${file}
    OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} failed on ${file} (${rc})")
  endif()
  string(REGEX MATCHALL "[^\n]*\t(fmadd|fmsub|fnmadd|fnmsub|fmla|fmls|fmlal2?|fmlsl2?|bfmla[bt]?)[ \t][^\n]*"
    fused "${listing}")
  if(fused)
    list(LENGTH fused count)
    list(SUBLIST fused 0 10 first)
    string(REPLACE ";" "\n" first "${first}")
    message(FATAL_ERROR "${file}: ${count} fused multiply-add instructions, first:\n${first}")
  endif()
  math(EXPR checked "${checked} + 1")
  message(STATUS "${file}: no fused multiply-add")
endforeach()
if(checked EQUAL 0)
  message(FATAL_ERROR "none of the binaries exist: ${FILES}")
endif()
