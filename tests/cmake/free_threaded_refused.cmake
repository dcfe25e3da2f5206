# Configures the module with an interpreter that says it is free-threaded (a
# wrapper around PYTHON that answers sysconfig's Py_GIL_DISABLED with 1) and
# expects the configuration to stop, before any compiler runs, with the message
# that names the free-threaded build. The same configuration with PYTHON itself
# must get past that check.
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -DPYTHON=... -P free_threaded_refused.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(wrapper "${WORK_DIR}/python-free-threaded")
file(WRITE "${wrapper}" "#!/bin/sh
case \"$*\" in
  *Py_GIL_DISABLED*) echo 1 ;;
  *) exec \"${PYTHON}\" \"$@\" ;;
esac
")
file(CHMOD "${wrapper}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

function(configure_with python build_dir)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${build_dir}"
            -DVANTREL_BUILD_MODULE=ON -DVANTREL_BUILD_TESTS=OFF
            "-DPython_EXECUTABLE=${python}"
    RESULT_VARIABLE status
    OUTPUT_VARIABLE out
    ERROR_VARIABLE err)
  set(status "${status}" PARENT_SCOPE)
  set(output "${out}${err}" PARENT_SCOPE)
endfunction()

configure_with("${wrapper}" "${WORK_DIR}/refused")
if(status EQUAL 0)
  message(FATAL_ERROR "configuring with a free-threaded interpreter succeeded:\n${output}")
endif()
string(REGEX REPLACE "[ \t\r\n]+" " " flat "${output}")
if(NOT flat MATCHES "vantrel does not support the free-threaded build of CPython yet")
  message(FATAL_ERROR "configuring with a free-threaded interpreter failed without the message:\n${output}")
endif()
if(EXISTS "${WORK_DIR}/refused/build.ninja" OR EXISTS "${WORK_DIR}/refused/Makefile")
  message(FATAL_ERROR "a build system was written for a free-threaded interpreter")
endif()

configure_with("${PYTHON}" "${WORK_DIR}/accepted")
string(REGEX REPLACE "[ \t\r\n]+" " " flat "${output}")
if(flat MATCHES "free-threaded")
  message(FATAL_ERROR "an interpreter with the GIL was refused as free-threaded:\n${output}")
endif()
