cmake_minimum_required(VERSION 3.20)
# Runs the recorded scenarios in the WebAssembly build under node and compares
# the record file with the native library's, byte for byte, scenario by scenario.
foreach(var NODE HOST_JS RECORD NATIVE_RECORD COMPARE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "run_node_host.cmake needs -D${var}=...")
  endif()
endforeach()
file(REMOVE ${RECORD})
# Without --no-experimental-fetch, node 18 and later make emscripten's loader
# fetch the .wasm file as a URL instead of reading it from disk.
execute_process(
  COMMAND ${NODE} --no-experimental-fetch ${HOST_JS} sheen-effect ${RECORD}
  RESULT_VARIABLE rc TIMEOUT 180)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the scenario host failed under node (${rc})")
endif()
if(NOT EXISTS ${RECORD})
  message(FATAL_ERROR "the scenario host wrote no ${RECORD}")
endif()
execute_process(COMMAND ${COMPARE} --compare ${NATIVE_RECORD} ${RECORD} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "WebAssembly and native outputs differ (see the DIFFER lines above)")
endif()
message(STATUS "WebAssembly output identical to native output")
