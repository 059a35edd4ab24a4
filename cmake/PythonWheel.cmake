# The Python module as a pure-Python wheel, built with every build into
# python/dist/tavorne-<version>-py3-none-any.whl of the build tree, so that any virtual
# environment installs it offline:
#   pip install --no-index build/<preset>/python/dist/tavorne-*.whl
# It is built from a copy of the package's files in the build tree (the source tree stays
# as it was) by setuptools' own build backend, with an interpreter of the build machine
# that has setuptools and wheel (Debian's python3-setuptools and python3-wheel, which
# scripts/ensure-deps installs); without one there is no wheel and a note says so.

find_program(TAVORNE_WHEEL_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH
  DOC "An interpreter with setuptools and wheel, to build the Python wheel")
if(TAVORNE_WHEEL_PYTHON)
  execute_process(COMMAND ${TAVORNE_WHEEL_PYTHON} -c "import setuptools, wheel"
    RESULT_VARIABLE _tavorne_wheel_probe OUTPUT_QUIET ERROR_QUIET)
endif()
if(NOT TAVORNE_WHEEL_PYTHON OR NOT _tavorne_wheel_probe EQUAL 0)
  message(STATUS "Tavorne: no python3 with setuptools and wheel; the Python wheel is not "
                 "built (scripts/ensure-deps installs python3-setuptools and python3-wheel)")
  return()
endif()

set(_tavorne_py_tree ${PROJECT_BINARY_DIR}/python/tree)
set(_tavorne_py_dist ${PROJECT_BINARY_DIR}/python/dist)
set(TAVORNE_WHEEL ${_tavorne_py_dist}/tavorne-${PROJECT_VERSION}-py3-none-any.whl)
set(_tavorne_py_sources
  ${PROJECT_SOURCE_DIR}/pyproject.toml
  ${PROJECT_SOURCE_DIR}/VERSION
  ${PROJECT_SOURCE_DIR}/LICENSE
  ${PROJECT_SOURCE_DIR}/python/tavorne/__init__.py
  ${PROJECT_SOURCE_DIR}/python/tavorne/py.typed)
add_custom_command(OUTPUT ${TAVORNE_WHEEL}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${_tavorne_py_tree} ${_tavorne_py_dist}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_tavorne_py_tree}/python/tavorne
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/pyproject.toml
          ${PROJECT_SOURCE_DIR}/VERSION ${PROJECT_SOURCE_DIR}/LICENSE ${_tavorne_py_tree}
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/python/tavorne/__init__.py
          ${PROJECT_SOURCE_DIR}/python/tavorne/py.typed ${_tavorne_py_tree}/python/tavorne
  COMMAND ${CMAKE_COMMAND} -E chdir ${_tavorne_py_tree}
          ${CMAKE_COMMAND} -E env PYTHONDONTWRITEBYTECODE=1 SOURCE_DATE_EPOCH=315532800
          ${TAVORNE_WHEEL_PYTHON} -c
          "import sys, setuptools.build_meta as b; b.build_wheel(sys.argv[1])"
          ${_tavorne_py_dist}
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
  DEPENDS ${_tavorne_py_sources}
  COMMENT "Building the Python wheel python/dist/tavorne-${PROJECT_VERSION}-py3-none-any.whl"
  VERBATIM)
add_custom_target(python_wheel ALL DEPENDS ${TAVORNE_WHEEL})
