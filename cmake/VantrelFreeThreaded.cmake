# vantrel_refuse_free_threaded(PYTHON): stops the configuration, before any
# compiler runs, when PYTHON is a free-threaded CPython. The module is built on
# the limited API, which such an interpreter can neither compile nor load.
function(vantrel_refuse_free_threaded python)
  execute_process(
    COMMAND "${python}" -c "import sysconfig; print(sysconfig.get_config_var('Py_GIL_DISABLED') or 0)"
    OUTPUT_VARIABLE gil_disabled
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE status)
  if(status EQUAL 0 AND gil_disabled STREQUAL "1")
    message(FATAL_ERROR
      "vantrel does not support the free-threaded build of CPython yet: ${python} "
      "is free-threaded (Py_GIL_DISABLED), and vantrel is built on the limited API "
      "(one abi3 wheel), which a free-threaded interpreter can neither compile nor "
      "load. Build it with a CPython that has the GIL.")
  endif()
endfunction()
