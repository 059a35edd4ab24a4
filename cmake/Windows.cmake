# Windows builds (MinGW-w64, x86-64 or x86): every program and the DLL link the
# compiler's runtime (libstdc++, libgcc, winpthread) statically, so that tavorne.dll and
# tavorne.exe need only the system's own DLLs and a host can copy one file.
# cmake/WindowsTargets.cmake adds the version resources, tavorne.lib and the separate
# debug information once the targets exist.
if(NOT WIN32)
  return()
endif()
if(NOT MINGW)
  message(FATAL_ERROR "Tavorne: Windows builds are made with MinGW-w64 "
                      "(cmake/mingw-w64-x86_64.cmake, cmake/mingw-w64-i686.cmake)")
endif()
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(TAVORNE_WINDOWS_ARCH x64)       # the package's name: tavorne-VERSION-win64.zip
  set(TAVORNE_WINDOWS_BITS 64)
  set(TAVORNE_DLLTOOL_MACHINE i386:x86-64)
  set(TAVORNE_MSVC_TRIPLE x86_64-pc-windows-msvc)
  set(TAVORNE_LINK_MACHINE x64)
  set(TAVORNE_TOOLCHAIN_FILE ${PROJECT_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake)
elseif(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(TAVORNE_WINDOWS_ARCH x86)       # tavorne-VERSION-win32.zip
  set(TAVORNE_WINDOWS_BITS 32)
  set(TAVORNE_DLLTOOL_MACHINE i386)
  set(TAVORNE_MSVC_TRIPLE i686-pc-windows-msvc)
  set(TAVORNE_LINK_MACHINE x86)
  set(TAVORNE_TOOLCHAIN_FILE ${PROJECT_SOURCE_DIR}/cmake/mingw-w64-i686.cmake)
else()
  message(FATAL_ERROR "Tavorne: Windows builds are 64-bit or 32-bit")
endif()
enable_language(RC)
add_link_options(-static)
# Programs and the DLL side by side, so that every program finds tavorne.dll.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)

# The import library for MSVC's linker (and lld-link), made from tavorne.def
# (cmake/WindowsTargets.cmake), and whether the DLL's and the tool's debug information
# goes to files of its own (a release build with debug information).
set(TAVORNE_MSVC_IMPORT_LIBRARY ${PROJECT_BINARY_DIR}/lib/tavorne.lib)
if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
  set(TAVORNE_SEPARATE_DEBUG_FILES ON)
else()
  set(TAVORNE_SEPARATE_DEBUG_FILES OFF)
endif()
find_program(TAVORNE_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 llvm-dlltool-15)
if(NOT TAVORNE_LLVM_DLLTOOL)
  message(FATAL_ERROR "Tavorne: llvm-dlltool makes tavorne.lib; install llvm (scripts/ensure-deps --windows)")
endif()

# Wine runs the test programs in a prefix of this build tree's own, made on first use
# (tests/CMakeLists.txt), never in the user's ~/.wine: a prefix made before 32-bit
# Wine was installed cannot start 32-bit programs.
set(TAVORNE_WINE_PREFIX ${PROJECT_BINARY_DIR}/wine-prefix CACHE PATH "The Wine prefix of the Windows tests")
# Every program that ctest runs through the emulator gets that prefix; TAVORNE_WINE is
# Wine itself, for the tests that start it on their own.
if(CMAKE_CROSSCOMPILING_EMULATOR)
  set(TAVORNE_WINE "${CMAKE_CROSSCOMPILING_EMULATOR}")
  set(TAVORNE_WINE_ENV "WINEDEBUG=-all;WINEPREFIX=${TAVORNE_WINE_PREFIX};WINEDLLOVERRIDES=mscoree,mshtml=")
  set(CMAKE_CROSSCOMPILING_EMULATOR env ${TAVORNE_WINE_ENV} ${TAVORNE_WINE})
endif()

# In builds with debug information and optimisation (RelWithDebInfo): the debug
# information of `target` (the DLL, the tool) in a file of its own beside it
# (tavorne.dll.debug, linked with .gnu_debuglink), so that the packaged binary can be
# stripped and gdb still finds its symbols; installed as the component "debug" (a ZIP
# of its own). Called in the directory that defines the target.
function(tavorne_separate_debug_file target)
  if(NOT WIN32 OR NOT TAVORNE_SEPARATE_DEBUG_FILES)
    return()
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.debug
    COMMAND ${CMAKE_OBJCOPY} --remove-section=.gnu_debuglink
            --add-gnu-debuglink=$<TARGET_FILE:${target}>.debug $<TARGET_FILE:${target}>
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
    COMMENT "Debug information of $<TARGET_FILE_NAME:${target}> in a file of its own" VERBATIM)
  install(FILES $<TARGET_FILE:${target}>.debug DESTINATION bin COMPONENT debug)
endfunction()

# The web view's HTTP server (tavorne.exe serve): cpp-httplib's full header, which
# scripts/ensure-deps --windows unpacks from Debian's source package of the version
# installed for Linux (Linux links Debian's compiled library instead). Built with
# Winsock (ws2_32) for Windows 10 and later. Without the header the tool is built
# without a server and tavorne.exe serve says so.
# Its folder: build/deps/cpp-httplib, or cpp-httplib in $TAVORNE_DEPS_DIR, as for
# ensure-deps.
set(_tav_deps ${PROJECT_SOURCE_DIR}/build/deps)
if(DEFINED ENV{TAVORNE_DEPS_DIR} AND NOT "$ENV{TAVORNE_DEPS_DIR}" STREQUAL "")
  set(_tav_deps $ENV{TAVORNE_DEPS_DIR})
endif()
set(TAVORNE_WINDOWS_HTTPLIB_DIR ${_tav_deps}/cpp-httplib CACHE PATH
    "Folder holding cpp-httplib's full httplib.h for the Windows web view")
if(EXISTS ${TAVORNE_WINDOWS_HTTPLIB_DIR}/httplib.h)
  add_library(tavorne_httplib INTERFACE)
  target_include_directories(tavorne_httplib SYSTEM INTERFACE ${TAVORNE_WINDOWS_HTTPLIB_DIR})
  target_compile_definitions(tavorne_httplib INTERFACE _WIN32_WINNT=0x0A00)
  target_link_libraries(tavorne_httplib INTERFACE ws2_32)
else()
  message(STATUS "Tavorne: no ${TAVORNE_WINDOWS_HTTPLIB_DIR}/httplib.h (scripts/ensure-deps --windows): "
                 "tavorne.exe is built without its web server")
endif()
