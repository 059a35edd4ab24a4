# The Windows package: `cpack -G ZIP` in a Windows build gives tavorne-VERSION-win64.zip
# with
#   bin/tavorne.dll, bin/tavorne.exe     the library and the tool
#   lib/libtavorne.dll.a, lib/tavorne.def the import library, and the exports for a
#                                         toolchain that makes its own import library
#   include/tavorne/tavorne.h             the header
#   lib/cmake/Tavorne/                    the CMake package (find_package(Tavorne))
#   LICENSE, README.txt                   the licence and a short guide
# Included by cmake/Install.cmake after the library, header and CMake package rules.
install(FILES ${PROJECT_SOURCE_DIR}/src/api/tavorne.def DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/docs/windows-package-readme.txt DESTINATION . RENAME README.txt
  COMPONENT runtime)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME tavorne)
set(CPACK_PACKAGE_VENDOR "the Tavorne authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_FILE_NAME tavorne-${PROJECT_VERSION}-win64)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
include(CPack)
