# vantrel_pyproject_value(KEY VAR): sets VAR to the string that pyproject.toml
# gives KEY on a line `KEY = "..."` of its own (the first such line), for a
# configure without scikit-build-core, which passes these values in itself.
# A change to pyproject.toml configures the build again.
function(vantrel_pyproject_value key var)
  set(pyproject "${PROJECT_SOURCE_DIR}/pyproject.toml")
  string(REPLACE "." "\\." pattern "${key}")
  file(STRINGS "${pyproject}" line REGEX "^${pattern} = \"[^\"]+\"$" LIMIT_COUNT 1)
  if(line STREQUAL "")
    message(FATAL_ERROR "no ${key} = \"...\" line in pyproject.toml")
  endif()
  string(REGEX REPLACE "^${pattern} = \"([^\"]+)\"$" "\\1" value "${line}")
  set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${pyproject}")
  set(${var} "${value}" PARENT_SCOPE)
endfunction()

# vantrel_limited_api(VERSION VAR): sets VAR to the value of Py_LIMITED_API for
# the stable ABI of CPython VERSION (MAJOR.MINOR), written as FindPython's
# USE_SABI writes it: 3.9 gives 0x03090000.
function(vantrel_limited_api version var)
  if(NOT version MATCHES "^([0-9]+)\\.([0-9]+)$")
    message(FATAL_ERROR "not a CPython version MAJOR.MINOR: '${version}'")
  endif()
  math(EXPR value "(${CMAKE_MATCH_1} << 24) | (${CMAKE_MATCH_2} << 16)" OUTPUT_FORMAT HEXADECIMAL)
  string(SUBSTRING "${value}" 2 -1 digits)
  string(LENGTH "${digits}" length)
  while(length LESS 8)
    string(PREPEND digits "0")
    math(EXPR length "${length} + 1")
  endwhile()
  set(${var} "0x${digits}" PARENT_SCOPE)
endfunction()
