cmake_minimum_required(VERSION 3.20)
# Installs the browser test's npm packages from web/package-lock.json into
# INSTALL_DIR with npm ci: a run whose lockfile is unchanged reuses the
# installed packages. npm's own cache (~/.npm, or npm_config_cache) outlives
# build trees, so a fresh clone on a machine that ran this once needs no
# network; where the registry is needed, a failed fetch is tried again, since
# one dropped connection should not fail the suite.
foreach(var NPM PACKAGE_DIR INSTALL_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "npm_ci.cmake needs -D${var}=...")
  endif()
endforeach()
file(MAKE_DIRECTORY ${INSTALL_DIR})
set(lock ${PACKAGE_DIR}/package-lock.json)
set(installed_lock ${INSTALL_DIR}/node_modules/.sheen-package-lock.json)
if(EXISTS ${installed_lock})
  file(SHA256 ${lock} wanted)
  file(SHA256 ${installed_lock} have)
  if(wanted STREQUAL have)
    message(STATUS "npm packages up to date in ${INSTALL_DIR}")
    return()
  endif()
endif()
configure_file(${PACKAGE_DIR}/package.json ${INSTALL_DIR}/package.json COPYONLY)
configure_file(${lock} ${INSTALL_DIR}/package-lock.json COPYONLY)
set(attempts 3)
foreach(attempt RANGE 1 ${attempts})
  execute_process(
    COMMAND ${NPM} ci --prefer-offline --no-audit --no-fund
    WORKING_DIRECTORY ${INSTALL_DIR}
    RESULT_VARIABLE rc TIMEOUT 180)
  if(rc EQUAL 0)
    break()
  endif()
  message("npm ci failed (${rc}), attempt ${attempt} of ${attempts}")
  if(attempt LESS attempts)
    execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 10)
  endif()
endforeach()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "npm ci failed ${attempts} times: the npm registry, or npm's cache filled by an earlier run, is needed")
endif()
configure_file(${lock} ${installed_lock} COPYONLY)
