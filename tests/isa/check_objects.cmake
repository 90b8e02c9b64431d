# Lists arrive comma-separated (a semicolon would split the argument).
# FILES: binaries whose disassembly must hold no fused multiply-add.
# WEAK_OBJECTS: object files built for a wider instruction set whose weak
# (link-time mergeable) definitions must hold no AVX code: the linker may keep
# such a copy for every caller, baseline callers included.
# PRIVATE_OBJECTS, PRIVATE_PREFIX: object files that may define no symbol
# visible to other objects outside the namespace PRIVATE_PREFIX (code built
# for a wider instruction set must not stand in for a baseline copy).
cmake_minimum_required(VERSION 3.20)

# Runs a binutils command and returns its output as a list of lines.
function(sheen_output_lines out what)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE result ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed: ${errors}")
  endif()
  string(REPLACE "\n" ";" lines "${text}")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

# Fused multiply-add mnemonics per processor family: x86 FMA3 and FMA4
# (vfmadd*, vfmsub*, vfnmadd*, vfnmsub*, vfmaddsub*, vfmsubadd*, scalar and
# packed); ARM64 scalar fmadd/fmsub/fnmadd/fnmsub and vector fmla/fmls with
# their by-element, widening (fmlal, fmlsl) and bfloat16 forms.
set(fma_pattern_x86 "[ \t]v(fn?madd|fn?msub|fmaddsub|fmsubadd)[0-9a-z]*[ \t]")
set(fma_pattern_arm "[ \t](fn?madd|fn?msub|fmla|fmls|fmlal2?|fmlsl2?|bfmla[bt]?)[ \t.]")
if(PROCESSOR MATCHES "aarch64|arm64|ARM64")
  set(fma_pattern ${fma_pattern_arm})
else()
  set(fma_pattern ${fma_pattern_x86})
endif()

string(REPLACE "," ";" FILES "${FILES}")
string(REPLACE "," ";" PRIVATE_OBJECTS "${PRIVATE_OBJECTS}")
string(REPLACE "," ";" WEAK_OBJECTS "${WEAK_OBJECTS}")
set(failed FALSE)
foreach(file ${FILES})
  sheen_output_lines(lines "objdump on ${file}" ${OBJDUMP} -d --no-show-raw-insn -C ${file})
  set(function "")
  set(found 0)
  foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-f]+ <(.*)>:$")
      set(function "${CMAKE_MATCH_1}")
    elseif(line MATCHES "${fma_pattern}")
      math(EXPR found "${found} + 1")
      if(found LESS_EQUAL 10)
        message("fused multiply-add in ${function}: ${line}")
      endif()
    endif()
  endforeach()
  if(found GREATER 0)
    message("${file}: ${found} fused multiply-add instructions")
    set(failed TRUE)
  else()
    message("${file}: no fused multiply-add")
  endif()
endforeach()

foreach(object ${PRIVATE_OBJECTS})
  sheen_output_lines(lines "nm on ${object}" ${NM} -C --defined-only ${object})
  foreach(line IN LISTS lines)
    # Upper-case types are global, V/W/u weak or unique: all can be merged
    # with or chosen over another object's definition.
    if(line MATCHES "^[0-9a-f]* *([A-Zuv]) (.*)$")
      set(name "${CMAKE_MATCH_2}")
      string(FIND "${name}" "${PRIVATE_PREFIX}" at)
      if(NOT at EQUAL 0)
        message("${object}: shared symbol outside ${PRIVATE_PREFIX}: ${CMAKE_MATCH_1} ${name}")
        set(failed TRUE)
      endif()
    endif()
  endforeach()
endforeach()

foreach(object ${WEAK_OBJECTS})
  sheen_output_lines(lines "nm on ${object}" ${NM} -C --defined-only ${object})
  set(weak_names)
  foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-f]* *[VWu] (.*)$")
      list(APPEND weak_names "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  sheen_output_lines(lines "objdump on ${object}" ${OBJDUMP} -d --no-show-raw-insn -C ${object})
  set(in_weak FALSE)
  foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-f]+ <(.*)>:$")
      set(function "${CMAKE_MATCH_1}")
      list(FIND weak_names "${function}" index)
      set(in_weak FALSE)
      if(index GREATER_EQUAL 0)
        set(in_weak TRUE)
      endif()
    elseif(in_weak AND line MATCHES "\t(v[a-z0-9]+)[ \t]")
      message("${object}: weak ${function} holds AVX code: ${line}")
      set(failed TRUE)
      set(in_weak FALSE)
    endif()
  endforeach()
endforeach()

if(failed)
  message(FATAL_ERROR "machine-code check failed")
endif()
