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
