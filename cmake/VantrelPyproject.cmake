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

