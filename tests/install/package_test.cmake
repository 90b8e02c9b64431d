# Builds the Debian package of a build tree into a private directory and
# checks its file list and control fields.
# Required: BUILD_DIR WORK_ROOT CPACK DPKG_DEB VERSION; optional: PROGRAM, PLUGIN (1 when built).
include(${CMAKE_CURRENT_LIST_DIR}/test_support.cmake)
require_variables(package_test.cmake BUILD_DIR WORK_ROOT CPACK DPKG_DEB VERSION)
make_work_directory(package)

# -B keeps the staging tree (_CPack_Packages) and the result out of the build
# directory, so that this can run beside other tests.
run(${CPACK} -G DEB --config ${BUILD_DIR}/CPackConfig.cmake -B ${work})
file(GLOB debs ${work}/*.deb)
list(LENGTH debs count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one .deb in ${work}, found: ${debs}")
endif()
message(STATUS "package: ${debs}")

run(${DPKG_DEB} --contents ${debs})
set(contents "${run_output}")
message(STATUS "${contents}")
set(expected
  " \\./usr/lib/([^ \n]*/)?libsheen\\.so\\.0 "
  " \\./usr/lib/([^ \n]*/)?libsheen\\.so\\.${VERSION}\n"
  " \\./usr/lib/([^ \n]*/)?libsheen\\.so "
  " \\./usr/include/sheen/effect\\.h\n"
  " \\./usr/lib/([^ \n]*/)?pkgconfig/sheen\\.pc\n"
  " \\./usr/lib/([^ \n]*/)?cmake/sheen/sheenConfig\\.cmake\n"
  " \\./usr/lib/([^ \n]*/)?cmake/sheen/sheenConfigVersion\\.cmake\n"
  " \\./usr/lib/([^ \n]*/)?cmake/sheen/sheenTargets\\.cmake\n")
if(PROGRAM)
  list(APPEND expected " \\./usr/bin/sheen\n")
endif()
if(PLUGIN)
  list(APPEND expected
    " \\./usr/lib/lv2/sheen\\.lv2/manifest\\.ttl\n"
    " \\./usr/lib/lv2/sheen\\.lv2/sheen\\.ttl\n"
    " \\./usr/lib/lv2/sheen\\.lv2/sheen_lv2\\.so\n")
endif()
foreach(pattern ${expected})
  if(NOT contents MATCHES "${pattern}")
    message(FATAL_ERROR "package lacks a file matching '${pattern}'")
  endif()
endforeach()
if(contents MATCHES "sheen_static")
  message(FATAL_ERROR "package carries the static test library")
endif()

run(${DPKG_DEB} --info ${debs})
set(info "${run_output}")
message(STATUS "${info}")
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE arch
  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE arch_rc)
set(fields
  "\n Package: sheen\n"
  "\n Version: ${VERSION}\n"
  "\n Section: sound\n"
  "\n Maintainer: sheen developers\n"
  "\n Depends: [^\n]*libsndfile1"
  "\n Depends: [^\n]*libc6"
  "\n Description: [^\n]+\n ")
if(arch_rc EQUAL 0)
  list(APPEND fields "\n Architecture: ${arch}\n")
endif()
foreach(pattern ${fields})
  if(NOT info MATCHES "${pattern}")
    message(FATAL_ERROR "control fields lack '${pattern}'")
  endif()
endforeach()

file(REMOVE_RECURSE ${work})
