# The Windows packages: `cpack -G ZIP` in a Windows build gives
# tavorne-VERSION-win64.zip (x86-64) or tavorne-VERSION-win32.zip (x86) with
#   bin/tavorne.dll, bin/tavorne.exe     the library and the tool (stripped)
#   bin/tavorne-sample-queue.exe          writes a sample queue to try them on
#   lib/libtavorne.dll.a                  the import library for MinGW-w64
#   lib/tavorne.lib                       the import library for MSVC's linker and lld-link
#   lib/tavorne.def                       the exports, for a toolchain that makes its own
#   include/tavorne/tavorne.h             the header
#   lib/cmake/Tavorne/                    the CMake package (find_package(Tavorne))
#   toolchain/mingw-w64-<arch>.cmake      the MinGW-w64 toolchain file for consumers
#   LICENSE, README.txt                   the licence and a short guide (CRLF line ends)
# and, from a build with separate debug information (the windows-release and
# windows-x86-release presets), tavorne-VERSION-win64-debug.zip beside it with
# bin/tavorne.dll.debug and bin/tavorne.exe.debug, which gdb finds beside the binaries.
# The release presets make the packages; a Debug build's ZIP is for tests.
# Included by cmake/Install.cmake after the library, header and CMake package rules.
install(FILES ${PROJECT_SOURCE_DIR}/src/api/tavorne.def DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
install(FILES ${TAVORNE_TOOLCHAIN_FILE} DESTINATION toolchain COMPONENT dev)
# Text files with Windows line ends.
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_BINARY_DIR}/package/LICENSE @ONLY NEWLINE_STYLE CRLF)
configure_file(${PROJECT_SOURCE_DIR}/docs/windows-package-readme.txt ${PROJECT_BINARY_DIR}/package/README.txt
               @ONLY NEWLINE_STYLE CRLF)
install(FILES ${PROJECT_BINARY_DIR}/package/LICENSE ${PROJECT_BINARY_DIR}/package/README.txt
        DESTINATION . COMPONENT runtime)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME tavorne)
set(CPACK_PACKAGE_VENDOR "the Tavorne authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_FILE_NAME tavorne-${PROJECT_VERSION}-win${TAVORNE_WINDOWS_BITS})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
# One ZIP of everything a user installs, and the debug information in a second one.
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_COMPONENTS_ALL runtime dev tool)
if(TAVORNE_SEPARATE_DEBUG_FILES)
  list(APPEND CPACK_COMPONENTS_ALL debug)
endif()
set(CPACK_ARCHIVE_PACKAGE_FILE_NAME ${CPACK_PACKAGE_FILE_NAME})
set(CPACK_ARCHIVE_DEBUG_FILE_NAME ${CPACK_PACKAGE_FILE_NAME}-debug)
include(CPack)
cpack_add_component_group(package)
cpack_add_component_group(debug)
foreach(_c runtime dev tool)
  cpack_add_component(${_c} GROUP package)
endforeach()
cpack_add_component(debug GROUP debug)
