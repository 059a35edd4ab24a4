# Cross-compiling for 64-bit Windows (x86-64) with Debian's MinGW-w64 compilers, posix
# thread model (std::thread and std::mutex over winpthread). Programs built here run
# under Wine (CMAKE_CROSSCOMPILING_EMULATOR), so ctest runs the Windows test programs on
# Linux. cmake/mingw-w64-i686.cmake is the same for 32-bit Windows. The Windows ZIP
# ships this file for consumers (toolchain/ in the ZIP).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_tav_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_tav_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_tav_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${_tav_triplet}-windres)
set(CMAKE_AR ${_tav_triplet}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${_tav_triplet}-ranlib CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${_tav_triplet}-objdump CACHE FILEPATH "")
set(CMAKE_OBJCOPY ${_tav_triplet}-objcopy CACHE FILEPATH "")
set(CMAKE_STRIP ${_tav_triplet}-strip CACHE FILEPATH "")

# Libraries and packages come from the target's root only; a consumer adds the prefix of
# an unpacked Tavorne ZIP with -DCMAKE_FIND_ROOT_PATH=<prefix> (or names Tavorne_DIR).
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${_tav_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The windows preset names Wine itself; this is the default for other uses of the file.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR wine CACHE STRING "Runs the Windows programs")
endif()
