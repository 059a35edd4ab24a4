# What a Windows build adds to the targets once they exist (included by the top-level
# CMakeLists.txt):
#   - a version resource in tavorne.dll and tavorne.exe (file and product version from
#     VERSION, the licence's name), compiled with windres;
#   - tavorne.lib, the import library for MSVC's linker, made with llvm-dlltool from
#     tavorne.def (on x86 its symbols are the cdecl-decorated _TavOpen, _TavPeek and
#     _TavClose, naming the undecorated exports);
# (The separate debug files come from tavorne_separate_debug_file, cmake/Windows.cmake,
# called where the DLL and the tool are defined.)
if(NOT WIN32)
  return()
endif()

function(tavorne_version_resource target description file_name)
  set(TAVORNE_RC_DESCRIPTION "${description}")
  set(TAVORNE_RC_FILE_NAME "${file_name}")
  set(TAVORNE_RC_TYPE ${ARGN})
  set(_rc ${PROJECT_BINARY_DIR}/resources/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${_rc} @ONLY)
  target_sources(${target} PRIVATE ${_rc})
endfunction()

tavorne_version_resource(tavorne "Tavorne: read access to a local file-based message queue" tavorne.dll VFT_DLL)
if(TARGET tavorne_tool)
  tavorne_version_resource(tavorne_tool "Tavorne command-line tool" tavorne.exe VFT_APP)
endif()

add_custom_command(OUTPUT ${TAVORNE_MSVC_IMPORT_LIBRARY}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/lib
  COMMAND ${TAVORNE_LLVM_DLLTOOL} -m ${TAVORNE_DLLTOOL_MACHINE} -D tavorne.dll
          -d ${PROJECT_SOURCE_DIR}/src/api/tavorne.def -l ${TAVORNE_MSVC_IMPORT_LIBRARY}
  DEPENDS ${PROJECT_SOURCE_DIR}/src/api/tavorne.def
  COMMENT "Import library for MSVC: lib/tavorne.lib" VERBATIM)
add_custom_target(tavorne_msvc_import_library ALL DEPENDS ${TAVORNE_MSVC_IMPORT_LIBRARY})
install(FILES ${TAVORNE_MSVC_IMPORT_LIBRARY} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)

