# vantrel_export_init_only(TARGET): the extension module TARGET exports its init
# function PyInit_TARGET and no other symbol, told to each linker in its own
# terms. Each module gets its own list, made from the templates beside the
# sources.
function(vantrel_export_init_only target)
  if(WIN32)
    # A DLL exports only what is marked __declspec(dllexport), and
    # PyMODINIT_FUNC marks the init function alone (mingw's ld, too, exports
    # everything only when nothing is marked).
    return()
  endif()
  set(module "${target}")
  if(APPLE)
    set(template "${PROJECT_SOURCE_DIR}/src/python/exports_macos.txt.in")
    set(exports "${CMAKE_CURRENT_BINARY_DIR}/${target}_exports_macos.txt")
    configure_file("${template}" "${exports}" @ONLY)
    target_link_options(${target} PRIVATE "LINKER:-exported_symbols_list,${exports}")
  else()
    # ELF: the version script also hides the standard library's template
    # instances, which keep default visibility.
    set(template "${PROJECT_SOURCE_DIR}/src/python/exports.map.in")
    set(exports "${CMAKE_CURRENT_BINARY_DIR}/${target}_exports.map")
    configure_file("${template}" "${exports}" @ONLY)
    target_link_options(${target} PRIVATE
      "LINKER:--version-script=${exports}" "LINKER:--no-undefined-version")
  endif()
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${exports}")
endfunction()
