# What a Windows build adds to the targets once they exist (included by the top-level
# CMakeLists.txt):
#   - a version resource in tavorne.dll and tavorne.exe (file and product version from
#     VERSION, the licence's name), compiled with windres;
#   - tavorne.lib, the import library for MSVC's linker, made with llvm-dlltool from
#     tavorne.def (on x86 its symbols are the cdecl-decorated _TavOpen, _TavPeek and
#     _TavClose, naming the undecorated exports);
#   - in builds with debug information and optimisation (RelWithDebInfo), the debug
#     information of the DLL and the tool in separate files beside them
#     (tavorne.dll.debug, tavorne.exe.debug, linked with .gnu_debuglink), so that the
#     packaged files can be stripped and gdb still finds their symbols.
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

set(TAVORNE_MSVC_IMPORT_LIBRARY ${PROJECT_BINARY_DIR}/lib/tavorne.lib)
add_custom_command(OUTPUT ${TAVORNE_MSVC_IMPORT_LIBRARY}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/lib
  COMMAND ${TAVORNE_LLVM_DLLTOOL} -m ${TAVORNE_DLLTOOL_MACHINE} -D tavorne.dll
          -d ${PROJECT_SOURCE_DIR}/src/api/tavorne.def -l ${TAVORNE_MSVC_IMPORT_LIBRARY}
  DEPENDS ${PROJECT_SOURCE_DIR}/src/api/tavorne.def
  COMMENT "Import library for MSVC: lib/tavorne.lib" VERBATIM)
add_custom_target(tavorne_msvc_import_library ALL DEPENDS ${TAVORNE_MSVC_IMPORT_LIBRARY})
install(FILES ${TAVORNE_MSVC_IMPORT_LIBRARY} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)

if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
  foreach(_target tavorne tavorne_tool)
    if(TARGET ${_target})
      add_custom_command(TARGET ${_target} POST_BUILD
        COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${_target}> $<TARGET_FILE:${_target}>.debug
        COMMAND ${CMAKE_OBJCOPY} --remove-section=.gnu_debuglink
                --add-gnu-debuglink=$<TARGET_FILE:${_target}>.debug $<TARGET_FILE:${_target}>
        WORKING_DIRECTORY $<TARGET_FILE_DIR:${_target}>
        COMMENT "Debug information of $<TARGET_FILE_NAME:${_target}> in a file of its own" VERBATIM)
      install(FILES $<TARGET_FILE:${_target}>.debug DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT debug)
      set(TAVORNE_DEBUG_FILES_INSTALLED ON)
    endif()
  endforeach()
endif()
