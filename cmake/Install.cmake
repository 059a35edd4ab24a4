# Installation of the shared library for hosts and developers, the CMake package
# (find_package(Tavorne) -> Tavorne::tavorne), the pkg-config file, and the Debian
# packages that CPack builds from the same install rules.
#
# Components:
#   runtime  libtavorne.so.1.0.0 and its SONAME link libtavorne.so.1  -> libtavorne1
#   dev      the header, the libtavorne.so link, CMake and pkg-config -> libtavorne-dev
#   tool     the command-line tool and its manual page (tools/)       -> tavorne

if(NOT TARGET tavorne)
  message(STATUS "Tavorne: the shared library is not defined yet; no install rules")
  return()
endif()

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(TAVORNE_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/Tavorne"
    CACHE STRING "Where the CMake package files are installed, relative to the prefix")
set(TAVORNE_PKGCONFIG_DIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig"
    CACHE STRING "Where tavorne.pc is installed, relative to the prefix")

install(TARGETS tavorne EXPORT TavorneTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    COMPONENT runtime
    NAMELINK_COMPONENT dev
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
# The target names <prefix>/include for installed consumers; a different include
# directory is added to the exported target here.
if(NOT CMAKE_INSTALL_INCLUDEDIR STREQUAL "include")
  set_property(TARGET tavorne APPEND PROPERTY
    INTERFACE_INCLUDE_DIRECTORIES $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
endif()

install(FILES ${PROJECT_SOURCE_DIR}/include/tavorne/tavorne.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tavorne
  COMPONENT dev)

# The CMake package: the imported target, a config file that is relocatable with the
# prefix, and a version file (same major version is compatible).
install(EXPORT TavorneTargets
  NAMESPACE Tavorne::
  FILE TavorneTargets.cmake
  DESTINATION ${TAVORNE_CMAKE_DIR}
  COMPONENT dev)
configure_package_config_file(
  ${PROJECT_SOURCE_DIR}/cmake/TavorneConfig.cmake.in
  ${PROJECT_BINARY_DIR}/TavorneConfig.cmake
  INSTALL_DESTINATION ${TAVORNE_CMAKE_DIR})
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/TavorneConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
    ${PROJECT_BINARY_DIR}/TavorneConfig.cmake
    ${PROJECT_BINARY_DIR}/TavorneConfigVersion.cmake
  DESTINATION ${TAVORNE_CMAKE_DIR}
  COMPONENT dev)

# pkg-config: written at install time, so that its prefix is the one installed into
# (`cmake --install --prefix`, or /usr inside the Debian packages), DESTDIR honoured.
foreach(_dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${_dir}}")
    set(TAVORNE_PC_${_dir} "${CMAKE_INSTALL_${_dir}}")
  else()
    set(TAVORNE_PC_${_dir} "\${prefix}/${CMAKE_INSTALL_${_dir}}")
  endif()
endforeach()
set(TAVORNE_PC_PREFIX "@TAVORNE_PC_INSTALL_PREFIX@")  # filled in at install time
configure_file(${PROJECT_SOURCE_DIR}/cmake/tavorne.pc.in ${PROJECT_BINARY_DIR}/tavorne.pc.install @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/TavornePkgConfigInstall.cmake.in
  ${PROJECT_BINARY_DIR}/TavornePkgConfigInstall.cmake @ONLY)
install(SCRIPT ${PROJECT_BINARY_DIR}/TavornePkgConfigInstall.cmake COMPONENT dev)

# Debian packages: one per component.
get_cmake_property(_tav_components COMPONENTS)
set(CPACK_COMPONENTS_ALL runtime dev)
if("tool" IN_LIST _tav_components)
  list(APPEND CPACK_COMPONENTS_ALL tool)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavorne)
set(CPACK_PACKAGE_VENDOR "Tavorne developers")
set(CPACK_PACKAGE_CONTACT "Tavorne developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")

set(CPACK_COMPONENT_RUNTIME_DISPLAY_NAME "Tavorne shared library")
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "libtavorne lets a host program peek at the waiting messages of a queue
kept as a directory of numbered segment files; it never writes the queue.
This package holds the shared library.")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libtavorne1)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)

set(CPACK_COMPONENT_DEV_DISPLAY_NAME "Tavorne development files")
set(CPACK_COMPONENT_DEV_DESCRIPTION "libtavorne lets a host program peek at the waiting messages of a queue
kept as a directory of numbered segment files. This package holds the C header,
the CMake package (find_package(Tavorne)) and the pkg-config file.")
set(CPACK_COMPONENT_DEV_DEPENDS runtime)
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libtavorne-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)

set(CPACK_COMPONENT_TOOL_DISPLAY_NAME "Tavorne command-line tool")
set(CPACK_COMPONENT_TOOL_DESCRIPTION "The tavorne command shows the waiting messages of a queue kept as a
directory of numbered segment files.")
set(CPACK_DEBIAN_TOOL_PACKAGE_NAME tavorne)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)

include(CPack)
