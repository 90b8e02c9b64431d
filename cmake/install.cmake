# Installation of the shared library, its header, a pkg-config file and a
# CMake package. The program (tools/) and the LV2 bundle (plugins/lv2/) install
# themselves from their own directories; the static library is a test artefact
# and is not installed.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS sheen EXPORT sheenTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/sheen/effect.h
  ${PROJECT_SOURCE_DIR}/include/sheen/float_conversion.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/sheen)

# pkg-config: the paths are relative to the .pc file's own directory (unless
# the install directories were given as absolute paths), so the
# installed tree works from whatever prefix `cmake --install --prefix` or a
# package puts it under.
set(SHEEN_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(SHEEN_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(SHEEN_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(SHEEN_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
else()
  file(RELATIVE_PATH SHEEN_PC_TO_PREFIX /prefix/${SHEEN_PKGCONFIG_DIR} /prefix)
  string(REGEX REPLACE "/$" "" SHEEN_PC_TO_PREFIX "${SHEEN_PC_TO_PREFIX}")
  set(SHEEN_PC_PREFIX "\${pcfiledir}/${SHEEN_PC_TO_PREFIX}")
  set(SHEEN_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(SHEEN_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/sheen.pc.in
  ${PROJECT_BINARY_DIR}/generated/sheen.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/generated/sheen.pc
  DESTINATION ${SHEEN_PKGCONFIG_DIR})

# CMake package: find_package(sheen) gives sheen::sheen.
set(SHEEN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/sheen)
install(EXPORT sheenTargets NAMESPACE sheen:: FILE sheenTargets.cmake
  DESTINATION ${SHEEN_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/sheenConfig.cmake.in
  ${PROJECT_BINARY_DIR}/generated/sheenConfig.cmake
  INSTALL_DESTINATION ${SHEEN_CMAKE_DIR})
# The SONAME carries the major version, so only the same major is compatible.
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/generated/sheenConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/generated/sheenConfig.cmake
  ${PROJECT_BINARY_DIR}/generated/sheenConfigVersion.cmake
  DESTINATION ${SHEEN_CMAKE_DIR})

# Debian packages: debian/ (dpkg-buildpackage), for this machine and cross-built.
