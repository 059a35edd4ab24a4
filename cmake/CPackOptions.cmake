# Read by cpack at packaging time (CPACK_PROJECT_CONFIG_FILE), after the build: the
# runtime package's dependencies, as dpkg-shlibdeps finds them for the built library
# (TAVORNE_CPACK_LIBRARY), run in a scratch directory of the build tree
# (TAVORNE_CPACK_WORK_DIR). CPack's own scan is off for that package, because it would
# add maintainer scripts that call ldconfig instead of the trigger.
if(CPACK_GENERATOR STREQUAL "DEB")
  # Each package's description starts with its own summary line: no common one is put
  # in front of them.
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
  find_program(TAVORNE_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(NOT TAVORNE_DPKG_SHLIBDEPS)
    message(FATAL_ERROR "Tavorne: dpkg-shlibdeps (package dpkg-dev) is needed for the Debian packages")
  endif()
  # dpkg-shlibdeps wants a debian/control beside it; an empty one does.
  set(_work "${TAVORNE_CPACK_WORK_DIR}")
  file(MAKE_DIRECTORY "${_work}/debian")
  file(TOUCH "${_work}/debian/control")
  execute_process(
    COMMAND ${TAVORNE_DPKG_SHLIBDEPS} -O "${TAVORNE_CPACK_LIBRARY}"
    WORKING_DIRECTORY "${_work}"
    RESULT_VARIABLE _status
    OUTPUT_VARIABLE _out
    ERROR_VARIABLE _err
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT _status EQUAL 0 OR NOT _out MATCHES "^shlibs:Depends=(.+)$")
    message(FATAL_ERROR "Tavorne: dpkg-shlibdeps failed on ${TAVORNE_CPACK_LIBRARY}:\n${_out}\n${_err}")
  endif()
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
  file(REMOVE_RECURSE "${_work}")
endif()
