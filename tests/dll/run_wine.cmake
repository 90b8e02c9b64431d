cmake_minimum_required(VERSION 3.20)
# Runs the cross-built host under wine in a prefix of its own and compares its
# record file with the native one, byte for byte, scenario by scenario.
if(NOT WINE OR NOT EXISTS ${WINE})
  message("SHEEN_SKIP: wine not found; Windows bit-exactness not checked")
  return()
endif()

set(ENV{WINEPREFIX} ${WINEPREFIX})
set(ENV{WINEDEBUG} -all)
set(ENV{WINEARCH} win64)
# No Mono or Gecko installer dialogs on the first start.
set(ENV{WINEDLLOVERRIDES} "mscoree,mshtml=")
unset(ENV{DISPLAY})

if(NOT EXISTS ${WINEPREFIX}/system.reg)
  message(STATUS "creating wine prefix ${WINEPREFIX} (first start takes a while)")
  if(WINEBOOT)
    set(boot ${WINEBOOT} -i)
  else()
    set(boot ${WINE} wineboot -i)
  endif()
  execute_process(COMMAND ${boot} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET TIMEOUT 180)
  if(NOT rc EQUAL 0 OR NOT EXISTS ${WINEPREFIX}/system.reg)
    message(FATAL_ERROR "wineboot failed (${rc})")
  endif()
endif()

# Windows paths on wine's Z: drive, which maps the Unix root.
set(win_dll "Z:${DLL}")
set(win_record "Z:${WINE_RECORD}")
file(REMOVE ${WINE_RECORD})
execute_process(
  COMMAND ${WINE} ${HOST_EXE} ${win_dll} ${win_record}
  RESULT_VARIABLE rc TIMEOUT 180)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the Windows host failed under wine (${rc})")
endif()
if(NOT EXISTS ${WINE_RECORD})
  message(FATAL_ERROR "the Windows host wrote no ${WINE_RECORD}")
endif()

execute_process(
  COMMAND ${COMPARE} --compare ${NATIVE_RECORD} ${WINE_RECORD}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "Windows and Linux outputs differ (see the DIFFER lines above)")
endif()
message(STATUS "Windows output identical to Linux output")
