# Run by cpack after it built the Debian packages (CPACK_POST_BUILD_SCRIPTS), on each of
# CPACK_PACKAGE_FILES: what CPack 3.25 cannot say itself, made as dpkg-buildpackage's
# helpers would.
#  - libtavorne1 is "Multi-Arch: same" (the library of several architectures installs
#    side by side: every file it holds is under the multiarch directory or named for
#    the package);
#  - the ELF files lose their .comment section (compiler versions), as dh_strip removes
#    it;
#  - DEBIAN/md5sums is written again for the changed files.
# Each package is unpacked with dpkg-deb -R and built again with root as the owner.
find_program(_dpkg_deb dpkg-deb REQUIRED)
find_program(_objcopy objcopy)
foreach(_deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT _deb MATCHES "\\.deb$")
    continue()
  endif()
  get_filename_component(_name "${_deb}" NAME)
  set(_tree "${CPACK_TOPLEVEL_DIRECTORY}/repack/${_name}")
  file(REMOVE_RECURSE "${_tree}")
  file(MAKE_DIRECTORY "${CPACK_TOPLEVEL_DIRECTORY}/repack")
  execute_process(COMMAND ${_dpkg_deb} -R "${_deb}" "${_tree}" RESULT_VARIABLE _status)
  if(NOT _status EQUAL 0)
    message(FATAL_ERROR "Tavorne: cannot unpack ${_deb}")
  endif()
  file(GLOB_RECURSE _files LIST_DIRECTORIES false RELATIVE "${_tree}" "${_tree}/*")
  list(FILTER _files EXCLUDE REGEX "^DEBIAN/")
  set(_md5sums "")
  foreach(_file IN LISTS _files)
    set(_path "${_tree}/${_file}")
    if(IS_SYMLINK "${_path}")
      continue()
    endif()
    file(READ "${_path}" _magic LIMIT 4 HEX)
    if(_magic STREQUAL "7f454c46" AND _objcopy)
      execute_process(COMMAND ${_objcopy} --remove-section=.comment "${_path}" RESULT_VARIABLE _status)
      if(NOT _status EQUAL 0)
        message(FATAL_ERROR "Tavorne: objcopy failed on ${_file} of ${_name}")
      endif()
    endif()
    file(MD5 "${_path}" _sum)
    string(APPEND _md5sums "${_sum}  ${_file}\n")
  endforeach()
  file(WRITE "${_tree}/DEBIAN/md5sums" "${_md5sums}")
  if(_name MATCHES "^libtavorne1_")
    file(READ "${_tree}/DEBIAN/control" _control)
    if(NOT _control MATCHES "\nMulti-Arch:")
      string(REPLACE "\nDescription:" "\nMulti-Arch: same\nDescription:" _control "${_control}")
      file(WRITE "${_tree}/DEBIAN/control" "${_control}")
    endif()
  endif()
  execute_process(COMMAND ${_dpkg_deb} --root-owner-group -b "${_tree}" "${_deb}"
    RESULT_VARIABLE _status OUTPUT_QUIET)
  if(NOT _status EQUAL 0)
    message(FATAL_ERROR "Tavorne: cannot build ${_deb} again")
  endif()
  file(REMOVE_RECURSE "${_tree}")
endforeach()
