# vantrel_export_init_only(TARGET): the module exports PyInit_vantrel and no
# other symbol, told to each linker in its own terms.
function(vantrel_export_init_only target)
  if(WIN32)
    # A DLL exports only what is marked __declspec(dllexport), and
    # PyMODINIT_FUNC marks PyInit_vantrel alone (mingw's ld, too, exports
    # everything only when nothing is marked).
    return()
  elseif(APPLE)
    set(exports "${PROJECT_SOURCE_DIR}/src/python/exports_macos.txt")
    target_link_options(${target} PRIVATE "LINKER:-exported_symbols_list,${exports}")
  else()
    # ELF: the version script also hides the standard library's template
    # instances, which keep default visibility.
    set(exports "${PROJECT_SOURCE_DIR}/src/python/exports.map")
    target_link_options(${target} PRIVATE
      "LINKER:--version-script=${exports}" "LINKER:--no-undefined-version")
  endif()
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${exports}")
endfunction()
