cmake_minimum_required(VERSION 3.20)
# Installs the browser test's npm packages from web/package-lock.json into
# INSTALL_DIR with npm ci, its cache kept there as well: a run whose lockfile
# is unchanged reuses the installed packages, and a reinstall prefers the
# cache to the network.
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
execute_process(
  COMMAND ${NPM} ci --prefer-offline --no-audit --no-fund --cache ${INSTALL_DIR}/npm-cache
  WORKING_DIRECTORY ${INSTALL_DIR}
  RESULT_VARIABLE rc TIMEOUT 500)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "npm ci failed (${rc}): the npm registry or a filled cache in ${INSTALL_DIR}/npm-cache is needed once")
endif()
configure_file(${lock} ${installed_lock} COPYONLY)
