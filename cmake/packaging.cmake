# Debian package of everything `cmake --install` puts in place:
#   cpack -G DEB --config <build>/CPackConfig.cmake
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sheen)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "sheen developers")
set(CPACK_PACKAGE_CONTACT "sheen developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES OFF)

set(CPACK_DEBIAN_PACKAGE_NAME sheen)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "sheen developers")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# CPack puts the summary on the Description line and indents these lines.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "sheen rebuilds the spectrum of a two-channel stream frame by frame: it
synthesises an upper band above the band limit left by lossy coding or
low-pass filtering, re-adds transients and decaying tails, widens the
stereo image and finishes every sample with a soft clipper.

This package contains the shared library with its C header, pkg-config
file and CMake package, the sheen command-line program and the sheen.lv2
plugin bundle.")
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  # dpkg-shlibdeps reads the arm64 binaries with the cross objdump.
  set(ENV{DEB_HOST_GNU_TYPE} aarch64-linux-gnu)
  set(ENV{DEB_HOST_ARCH} arm64)
else()
  execute_process(COMMAND dpkg --print-architecture
    OUTPUT_VARIABLE SHEEN_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE SHEEN_DEB_ARCH_RESULT ERROR_QUIET)
  if(SHEEN_DEB_ARCH_RESULT EQUAL 0 AND SHEEN_DEB_ARCH)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${SHEEN_DEB_ARCH})
  endif()
endif()

# Dependencies from the binaries themselves where dpkg-shlibdeps can read the
# package database; otherwise the libraries the library, program and plugin
# link against.
find_program(SHEEN_DPKG_SHLIBDEPS dpkg-shlibdeps)
mark_as_advanced(SHEEN_DPKG_SHLIBDEPS)
if(SHEEN_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # A shlibs file, so that packages linking libsheen.so.0 depend on this one.
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1, libsndfile1, libcairo2, libavformat59, libavcodec59, libavutil57")
endif()

include(CPack)
