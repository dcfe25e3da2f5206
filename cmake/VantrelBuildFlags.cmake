# vantrel_build_flags: the flags every target of this project is built with:
# the warning flags of the compiler in use, as errors when VANTREL_WERROR is on
# (our presets, scripts and CI; never a user's install); the sanitizers when
# VANTREL_SANITIZE is on; libFuzzer's coverage when VANTREL_BUILD_FUZZERS is on.
# Every target links it.
add_library(vantrel_build_flags INTERFACE)

if(MSVC)
  # clang-cl takes these too. /permissive- and /Zc:__cplusplus hold MSVC to the
  # standard; /utf-8 reads the sources as UTF-8 on every code page.
  target_compile_options(vantrel_build_flags INTERFACE
    /W4 /permissive- /utf-8 /EHsc /Zc:__cplusplus
    $<$<BOOL:${VANTREL_WERROR}>:/WX>)
  if(VANTREL_SANITIZE)
    message(FATAL_ERROR "VANTREL_SANITIZE needs GCC or clang")
  endif()
else()
  target_compile_options(vantrel_build_flags INTERFACE
    -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow
    -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Wnull-dereference
    $<$<BOOL:${VANTREL_WERROR}>:-Werror>)
  if(VANTREL_SANITIZE)
    target_compile_options(vantrel_build_flags INTERFACE
      -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    target_link_options(vantrel_build_flags INTERFACE -fsanitize=address,undefined)
  endif()
endif()
if(VANTREL_BUILD_FUZZERS)
  # Coverage for libFuzzer in everything, the engine included; the targets
  # themselves link the fuzzer's main.
  target_compile_options(vantrel_build_flags INTERFACE -fsanitize=fuzzer-no-link)
endif()
