cmake_minimum_required(VERSION 3.20)
# Runs the ARM64 scenario host under qemu and compares its record file with
# the native one, byte for byte, scenario by scenario.
file(REMOVE ${RECORD})
execute_process(COMMAND ${EMULATOR} ${HOST} ${LIBRARY} ${RECORD}
  RESULT_VARIABLE rc TIMEOUT 240)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the ARM64 host failed under qemu (${rc})")
endif()
if(NOT EXISTS ${RECORD})
  message(FATAL_ERROR "the ARM64 host wrote no ${RECORD}")
endif()
execute_process(COMMAND ${COMPARE} --compare ${NATIVE_RECORD} ${RECORD} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "ARM64 and x86-64 outputs differ (see the DIFFER lines above)")
endif()
message(STATUS "ARM64 output identical to x86-64 output")
