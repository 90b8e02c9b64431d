# Fails when a file under SRC (the library's src/ folder) includes a file of
# its own folder's level or above, other than its own folder. The folders
# follow the data flow of a frame, lowest first:
#
#   kernels -> transforms, shared -> analysis, enhance -> engine -> interface
#
# Folders of one level are siblings and include neither each other nor
# anything above. The public header (include/sheen/) is the contract every
# level may read. A folder missing from the list fails too, so that a new
# room gets its place in the order. Programs built on the library (CLIENTS,
# folders separated by commas) include no folder of src/ at all: only the public
# headers.
#   cmake -DSRC=<dir> [-DCLIENTS=<dir>,...] -P check_include_order.cmake
if(NOT SRC)
  message(FATAL_ERROR "SRC must name the src/ folder to check")
endif()

set(level_kernels 0)
set(level_transforms 1)
set(level_shared 1)
set(level_analysis 2)
set(level_enhance 2)
set(level_engine 3)
set(level_interface 4)

get_filename_component(SRC ${SRC} ABSOLUTE)
file(GLOB_RECURSE files RELATIVE ${SRC} ${SRC}/*.h ${SRC}/*.cpp)
set(faults "")
foreach(file ${files})
  string(REGEX MATCH "^[^/]+" room "${file}")
  if(NOT DEFINED level_${room})
    string(APPEND faults "\n  ${file}: folder '${room}' has no level in the include order")
    continue()
  endif()
  file(STRINGS ${SRC}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line ${lines})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" target "${line}")
    string(REGEX MATCH "^[^/]+" target_room "${target}")
    if(target_room STREQUAL room OR target_room STREQUAL "sheen")
      continue()
    endif()
    if(NOT DEFINED level_${target_room})
      string(APPEND faults "\n  ${file}: includes \"${target}\" from no known folder")
    elseif(NOT level_${target_room} LESS level_${room})
      string(APPEND faults "\n  ${file}: ${room} (level ${level_${room}}) includes \"${target}\", "
                           "${target_room} (level ${level_${target_room}})")
    endif()
  endforeach()
endforeach()

string(REPLACE "," ";" CLIENTS "${CLIENTS}")
foreach(client ${CLIENTS})
  get_filename_component(client ${client} ABSOLUTE)
  file(GLOB_RECURSE client_files ${client}/*.h ${client}/*.c ${client}/*.cpp)
  foreach(file ${client_files})
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]+)[\">].*" "\\1" target "${line}")
      string(REGEX MATCH "^[^/]+" target_room "${target}")
      if(DEFINED level_${target_room} AND NOT target STREQUAL target_room)
        string(APPEND faults "\n  ${file}: a program includes the library's private \"${target}\"")
      endif()
    endforeach()
  endforeach()
endforeach()

if(faults)
  message(FATAL_ERROR "Includes against the folder order:${faults}")
endif()
list(LENGTH files count)
message(STATUS "${count} files, every include runs down the folder order")
