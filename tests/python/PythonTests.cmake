# tavorne_add_python_tests(PREFIX name FILES file.py... [ENVIRONMENT var=value...]
#                          [PROPERTIES prop value...])
# Registers one CTest test per unittest.TestCase class found in FILES (by
# list_test_cases.py, which reads the files without importing them): PREFIX.CLASS runs
# `python3 -m unittest -v MODULE.CLASS` in the file's directory. The files are
# dependencies of the configuration, so a new or renamed case is picked up by the
# next build.
include_guard(GLOBAL)

function(tavorne_add_python_tests)
  cmake_parse_arguments(T "" "PREFIX" "FILES;ENVIRONMENT;PROPERTIES" ${ARGN})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${T_FILES})
  execute_process(
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/python/list_test_cases.py ${T_FILES}
    RESULT_VARIABLE _status
    OUTPUT_VARIABLE _cases
    ERROR_VARIABLE _error)
  if(NOT _status EQUAL 0)
    message(FATAL_ERROR "Tavorne: cannot list the test cases of ${T_FILES}:\n${_error}")
  endif()
  string(REGEX REPLACE "\n$" "" _cases "${_cases}")
  string(REPLACE "\n" ";" _cases "${_cases}")
  foreach(_case IN LISTS _cases)
    string(REGEX REPLACE "^([^.]+)\\.(.+)$" "\\1" _module "${_case}")
    string(REGEX REPLACE "^([^.]+)\\.(.+)$" "\\2" _class "${_case}")
    foreach(_file IN LISTS T_FILES)
      get_filename_component(_name ${_file} NAME_WE)
      if(_name STREQUAL _module)
        get_filename_component(_dir ${_file} DIRECTORY)
      endif()
    endforeach()
    add_test(NAME ${T_PREFIX}.${_class}
      COMMAND ${Python3_EXECUTABLE} -m unittest -v ${_case}
      WORKING_DIRECTORY ${_dir})
    set_tests_properties(${T_PREFIX}.${_class} PROPERTIES ENVIRONMENT "${T_ENVIRONMENT}" ${T_PROPERTIES})
  endforeach()
endfunction()
