# Installation of the shared library for hosts and developers, the CMake package
# (find_package(Tavorne) -> Tavorne::tavorne), the pkg-config file, the Python module,
# and the Debian packages that CPack builds from the same install rules.
#
# Components:
#   runtime  libtavorne.so.1.0.0 and its SONAME link libtavorne.so.1  -> libtavorne1
#   dev      the header, the libtavorne.so link, CMake and pkg-config -> libtavorne-dev
#   tool     the command-line tool and its manual page (tools/)       -> tavorne
#   python   the module tavorne with its metadata                     -> python3-tavorne
#   license  LICENSE, for installs outside the Debian packages (which carry it in
#            their copyright file)
#
# The directories come from cmake/InstallDirs.cmake (lib/<multiarch> on Debian).

include(CMakePackageConfigHelpers)

# The release of this version: the date of the manual pages and of the Debian changelog
# entry (both forms, kept together). Change them with VERSION.
set(TAVORNE_RELEASE_DATE "2026-12-23")
set(TAVORNE_RELEASE_DATE_RFC2822 "Wed, 23 Dec 2026 12:00:00 +0000")

# The one place of the maintainer's address: the packages' Maintainer field, the
# Debian changelog and the copyright file's contact.
set(TAVORNE_MAINTAINER "Tavorne authors <tavorne@example.org>"
    CACHE STRING "Maintainer (name and e-mail address) named in the packages")
# The packages are built from this tree with no separate upstream source, so by default
# they are native packages (version VERSION, changelog.gz); a distribution that adds a
# revision gets VERSION-REVISION and changelog.Debian.gz.
set(TAVORNE_DEBIAN_REVISION "" CACHE STRING "Debian revision of the packages (empty: native packages)")
set(TAVORNE_LICENSE MIT)

set(TAVORNE_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/Tavorne"
    CACHE STRING "Where the CMake package files are installed, relative to the prefix")
set(TAVORNE_PKGCONFIG_DIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig"
    CACHE STRING "Where tavorne.pc is installed, relative to the prefix")
set(TAVORNE_PYTHON_DIR "lib/python3/dist-packages"
    CACHE STRING "Where the Python module is installed, relative to the prefix")

install(TARGETS tavorne EXPORT TavorneTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    COMPONENT runtime
    NAMELINK_COMPONENT dev
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)  # the import library on Windows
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
# prefix (it names the licence as Tavorne_LICENSE), and a version file (same major
# version is compatible).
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

# Windows: the ZIP (cmake/WindowsPackage.cmake) instead of pkg-config, the Python
# module and the Debian packages.
if(WIN32)
  include(${PROJECT_SOURCE_DIR}/cmake/WindowsPackage.cmake)
  return()
endif()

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

# The Python module, with the metadata that pip and importlib.metadata read.
set(_py_dist ${PROJECT_BINARY_DIR}/python/tavorne-${PROJECT_VERSION}.dist-info)
configure_file(${PROJECT_SOURCE_DIR}/cmake/python-METADATA.in ${_py_dist}/METADATA @ONLY)
install(FILES ${PROJECT_SOURCE_DIR}/python/tavorne/__init__.py
              ${PROJECT_SOURCE_DIR}/python/tavorne/py.typed
  DESTINATION ${TAVORNE_PYTHON_DIR}/tavorne
  COMPONENT python)
install(DIRECTORY ${_py_dist} DESTINATION ${TAVORNE_PYTHON_DIR} COMPONENT python)

install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT license)

# Files compressed for installation (gzip -9n: the best compression, no name or time
# stamp, so that a rebuild gives the same bytes): the manual page and, per Debian
# package, its changelog.
set(_pkg_dir ${PROJECT_BINARY_DIR}/packaging)
set(_gz_outputs)
function(_tavorne_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND sh -c "gzip -9nc \"$1\" > \"$2\"" sh ${source} ${output}
    DEPENDS ${source}
    VERBATIM)
  set(_gz_outputs ${_gz_outputs} ${output} PARENT_SCOPE)
endfunction()

if(TARGET tavorne_tool)
  # The pages as installed carry the release's date and version in their .TH line
  # (docs/ holds the same, which the tests check).
  foreach(_page tavorne tavorne-sample-queue)
    set(_source ${PROJECT_SOURCE_DIR}/docs/${_page}.1)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_source})
    file(READ ${_source} _text)
    string(REGEX REPLACE "^(\\.TH [^ ]+ [0-9]+ )\"[^\"]*\" \"Tavorne [^\"]*\""
           "\\1\"${TAVORNE_RELEASE_DATE}\" \"Tavorne ${PROJECT_VERSION}\"" _text "${_text}")
    set(_written "")
    if(EXISTS ${_pkg_dir}/${_page}.1)
      file(READ ${_pkg_dir}/${_page}.1 _written)
    endif()
    if(NOT _written STREQUAL _text)
      file(WRITE ${_pkg_dir}/${_page}.1 "${_text}")
    endif()
    _tavorne_gzip(${_pkg_dir}/${_page}.1 ${_pkg_dir}/${_page}.1.gz)
    install(FILES ${_pkg_dir}/${_page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)
  endforeach()
  # The tool's reference, which the manual page names: beside the licence in a plain
  # install (share/doc/Tavorne), in the tool's package's own directory in its package.
  install(FILES ${PROJECT_SOURCE_DIR}/docs/tavorne.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT license)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/tavorne.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/tavorne
          COMPONENT tool EXCLUDE_FROM_ALL)
endif()

# Debian packages: one per component.
set(CPACK_COMPONENTS_ALL runtime dev python)
if(TARGET tavorne_tool)
  list(APPEND CPACK_COMPONENTS_ALL tool)
endif()
if(TAVORNE_DEBIAN_REVISION)
  set(TAVORNE_DEB_VERSION "${PROJECT_VERSION}-${TAVORNE_DEBIAN_REVISION}")
  set(_changelog changelog.Debian)
else()
  set(TAVORNE_DEB_VERSION "${PROJECT_VERSION}")
  set(_changelog changelog)
endif()

# Every package carries the machine-readable copyright file and its changelog in
# /usr/share/doc/<package>; both are left out of a plain `cmake --install` (which
# installs LICENSE instead) and installed with the package's component.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE _license)
string(STRIP "${_license}" _license)
string(REGEX REPLACE "\n\n" "\n.\n" _license "${_license}")
string(REPLACE "\n" "\n " TAVORNE_LICENSE_TEXT " ${_license}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/copyright.in ${_pkg_dir}/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${_pkg_dir}/${_changelog} @ONLY)
_tavorne_gzip(${_pkg_dir}/${_changelog} ${_pkg_dir}/${_changelog}.gz)
set(_deb_name_runtime libtavorne1)
set(_deb_name_dev libtavorne-dev)
set(_deb_name_tool tavorne)
set(_deb_name_python python3-tavorne)
foreach(_component IN LISTS CPACK_COMPONENTS_ALL)
  install(FILES ${_pkg_dir}/copyright ${_pkg_dir}/${_changelog}.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${_deb_name_${_component}}
    COMPONENT ${_component} EXCLUDE_FROM_ALL)
endforeach()
# lintian's overrides of the library package, each with its reason.
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/libtavorne1.lintian-overrides.in
  ${_pkg_dir}/lintian/libtavorne1 @ONLY)
install(FILES ${_pkg_dir}/lintian/libtavorne1 DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
  COMPONENT runtime EXCLUDE_FROM_ALL)
add_custom_target(tavorne_packaging_files ALL DEPENDS ${_gz_outputs})
# Everything that `cmake --install` installs, for a build that makes only that
# (scripts/demo): cmake --build BUILD --target tavorne_installables
add_custom_target(tavorne_installables DEPENDS tavorne tavorne_packaging_files)
if(TARGET tavorne_tool)
  add_dependencies(tavorne_installables tavorne_tool)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavorne)
set(CPACK_PACKAGE_VENDOR "the Tavorne authors")
set(CPACK_PACKAGE_CONTACT "${TAVORNE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
if(TAVORNE_DEBIAN_REVISION)
  set(CPACK_DEBIAN_PACKAGE_RELEASE ${TAVORNE_DEBIAN_REVISION})
endif()
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# CPack's own scan of shared objects would add maintainer scripts that call ldconfig:
# the runtime package has none; it activates libc's ldconfig trigger and carries its
# shlibs file, and its dependencies are found at packaging time
# (TavorneCPackOptions.cmake). The tool's dependencies come from CPack's scan.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_DEBIAN_TOOL_PACKAGE_SHLIBDEPS ON)
file(WRITE ${_pkg_dir}/runtime-control/shlibs
  "libtavorne ${PROJECT_VERSION_MAJOR} libtavorne1 (>= ${PROJECT_VERSION})\n")
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/triggers ${_pkg_dir}/runtime-control/triggers COPYONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/symbols ${_pkg_dir}/runtime-control/symbols COPYONLY)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
  ${_pkg_dir}/runtime-control/shlibs ${_pkg_dir}/runtime-control/triggers ${_pkg_dir}/runtime-control/symbols)
# The Python module is byte-compiled on installation and cleaned on removal.
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/python-postinst ${_pkg_dir}/python-control/postinst COPYONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/python-prerm ${_pkg_dir}/python-control/prerm COPYONLY)
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA ${_pkg_dir}/python-control/postinst ${_pkg_dir}/python-control/prerm)
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Multi-Arch and the .comment sections (cmake/DebianRepack.cmake).
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebianRepack.cmake)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/TavorneCPackOptions.cmake
  CONTENT "set(TAVORNE_CPACK_LIBRARY \"$<TARGET_FILE:tavorne>\")
set(TAVORNE_CPACK_WORK_DIR \"${_pkg_dir}/shlibdeps\")
include(\"${PROJECT_SOURCE_DIR}/cmake/CPackOptions.cmake\")
")
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/TavorneCPackOptions.cmake)

set(CPACK_COMPONENT_RUNTIME_DISPLAY_NAME "Tavorne shared library")
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "read access to local file-based message queues (shared library)
libtavorne lets a host program peek at the waiting messages of a queue
kept as a directory of numbered segment files; it never writes the queue.
This package holds the shared library.")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libtavorne1)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)

set(CPACK_COMPONENT_DEV_DISPLAY_NAME "Tavorne development files")
set(CPACK_COMPONENT_DEV_DESCRIPTION "read access to local file-based message queues (development files)
libtavorne lets a host program peek at the waiting messages of a queue
kept as a directory of numbered segment files. This package holds the C header,
the CMake package (find_package(Tavorne)) and the pkg-config file.")
set(CPACK_COMPONENT_DEV_DEPENDS runtime)
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libtavorne-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)

set(CPACK_COMPONENT_TOOL_DISPLAY_NAME "Tavorne command-line tool")
set(CPACK_COMPONENT_TOOL_DESCRIPTION "inspect, check and recover local file-based message queues
The tavorne command shows the waiting messages of a queue kept as a
directory of numbered segment files: lists, headers, bodies, statistics and
metrics; it checks the files for damage and writes recovered copies.
tavorne-sample-queue writes sample queues to try it on.")
set(CPACK_DEBIAN_TOOL_PACKAGE_NAME tavorne)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)

set(CPACK_COMPONENT_PYTHON_DISPLAY_NAME "Tavorne Python module")
set(CPACK_COMPONENT_PYTHON_DESCRIPTION "Python 3 module for reading local file-based message queues
The Python module tavorne reads the waiting messages of a queue kept as a
directory of numbered segment files, through the shared library libtavorne.")
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-tavorne)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3:any, libtavorne1 (>= ${PROJECT_VERSION})")

include(CPack)
