# Windows builds (MinGW-w64): every program and the DLL link the compiler's runtime
# (libstdc++, libgcc, winpthread) statically, so that tavorne.dll and tavorne.exe need
# only the system's own DLLs and a host can copy one file.
if(NOT WIN32)
  return()
endif()
if(NOT MINGW)
  message(FATAL_ERROR "Tavorne: Windows builds are made with MinGW-w64 (cmake/mingw-w64-x86_64.cmake)")
endif()
if(NOT CMAKE_SIZEOF_VOID_P EQUAL 8)
  message(FATAL_ERROR "Tavorne: only 64-bit Windows is supported")
endif()
add_link_options(-static)
# Programs and the DLL side by side, so that every program finds tavorne.dll.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)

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
