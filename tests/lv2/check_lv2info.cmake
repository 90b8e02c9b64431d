cmake_minimum_required(VERSION 3.20)
# lv2info must find the plugin with its eight ports, the latency port, the
# host's enable switch, the spectral class, the real-time capability, its
# maintainer and the two stereo port groups.
execute_process(COMMAND ${LV2INFO} ${URI} OUTPUT_VARIABLE info ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT info MATCHES "Name: +sheen")
  message(FATAL_ERROR "lv2info ${URI} failed (${rc}):\n${info}${err}")
endif()
foreach(expect
    "Has latency: +yes, reported by port 6"
    "Class: +Spectral Plugin"
    "hardRTCapable"
    "Symbol: +in_l" "Symbol: +in_r" "Symbol: +out_l" "Symbol: +out_r"
    "Symbol: +bypass" "Symbol: +fade_time" "Symbol: +latency"
    "Symbol: +enabled[^\n]*\n[^\n]*\n[^\n]*Designation: +[^\n]*lv2core#enabled"
    "Default: +600" "lv2core#toggled"
    "Author: +sheen developers"
    "in_l[^\n]*\n[^\n]*\n[^\n]*Group: +${URI}#in[^\n]*\n[^\n]*Designation: +[^\n]*port-groups#left"
    "in_r[^\n]*\n[^\n]*\n[^\n]*Group: +${URI}#in[^\n]*\n[^\n]*Designation: +[^\n]*port-groups#right"
    "out_l[^\n]*\n[^\n]*\n[^\n]*Group: +${URI}#out[^\n]*\n[^\n]*Designation: +[^\n]*port-groups#left"
    "out_r[^\n]*\n[^\n]*\n[^\n]*Group: +${URI}#out[^\n]*\n[^\n]*Designation: +[^\n]*port-groups#right")
  if(NOT info MATCHES "${expect}")
    message(FATAL_ERROR "lv2info output lacks '${expect}':\n${info}")
  endif()
endforeach()
if(info MATCHES "Port 8:")
  message(FATAL_ERROR "lv2info lists more than eight ports:\n${info}")
endif()
