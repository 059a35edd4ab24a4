# Installation directories, fixed before any part of the build asks GNUInstallDirs.
# On a multiarch system (Debian and its derivatives) the library goes to
# lib/<multiarch> under every prefix, as the loader and pkg-config of /usr and
# /usr/local search it and cross builds expect; -DCMAKE_INSTALL_LIBDIR=lib overrides.
if(NOT DEFINED CMAKE_INSTALL_LIBDIR AND CMAKE_LIBRARY_ARCHITECTURE AND NOT WIN32)
  set(CMAKE_INSTALL_LIBDIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}" CACHE PATH
      "Object code libraries (lib/<multiarch> on a multiarch system)")
endif()
include(GNUInstallDirs)
