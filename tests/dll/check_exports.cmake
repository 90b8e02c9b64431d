cmake_minimum_required(VERSION 3.20)
# Reads sheen.dll's export and import tables with objdump -p. The DLL must
# export exactly the nine functions by their undecorated names, and import
# only from DLLs every Windows system has (no compiler runtime DLLs).
execute_process(COMMAND ${OBJDUMP} -p ${DLL}
  OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump -p ${DLL} failed (${rc})")
endif()

set(expected Deallocate Disable GetParam GetSpecBufAdress InitEffect Process
  PurgeBuffer ReinitEffect SetParam)

# Names follow the "[Ordinal/Name Pointer] Table" heading, one per line,
# until the first empty line. (Parsed with regular expressions: CMake lists
# do not split inside square brackets.)
string(FIND "${dump}" "[Ordinal/Name Pointer] Table\n" at)
if(at LESS 0)
  message(FATAL_ERROR "no export name table in ${DLL}")
endif()
string(SUBSTRING "${dump}" ${at} -1 rest)
string(FIND "${rest}" "\n\n" end)
string(SUBSTRING "${rest}" 0 ${end} table)
string(FIND "${table}" "\n" first_newline)
math(EXPR first_newline "${first_newline} + 1")
string(SUBSTRING "${table}" ${first_newline} -1 table)
string(REPLACE "[" "<" table "${table}")
string(REPLACE "]" ">" table "${table}")
string(REGEX MATCHALL "[^\n]+" rows "${table}")
set(exports)
foreach(row IN LISTS rows)
  if(row MATCHES "^[ \t]*< *[0-9]+> ([A-Za-z_][A-Za-z0-9_@]*)$")
    list(APPEND exports "${CMAKE_MATCH_1}")
  else()
    message(FATAL_ERROR "unexpected line in export table: '${row}'")
  endif()
endforeach()
list(SORT exports)
if(NOT exports STREQUAL expected)
  message(FATAL_ERROR "sheen.dll exports\n  ${exports}\nexpected exactly\n  ${expected}")
endif()

# Export count in the directory must agree (catches exports by ordinal only).
if(NOT dump MATCHES "Export Address Table[ \t]+0+9\n")
  message(FATAL_ERROR "export address table does not hold exactly 9 entries")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
if(NOT imports)
  message(FATAL_ERROR "no import table found in ${DLL}")
endif()
foreach(entry IN LISTS imports)
  string(REGEX REPLACE "^DLL Name: *" "" name "${entry}")
  string(TOLOWER "${name}" lname)
  if(NOT lname MATCHES "^(kernel32|msvcrt|ucrtbase|api-ms-win-[a-z0-9-]+)\\.dll$")
    message(FATAL_ERROR "sheen.dll imports ${name}, which is not a system DLL")
  endif()
  message(STATUS "imports ${name}")
endforeach()
message(STATUS "exports: ${exports}")
