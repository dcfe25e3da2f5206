# vantrel_build_flags: the flags every target of this project is built with:
# the warning flags of the compiler in use, as errors when VANTREL_WERROR is on
# (our presets, scripts and CI; never a user's install); the sanitizers when
# VANTREL_SANITIZE is on; libFuzzer's coverage when VANTREL_BUILD_FUZZERS is on.
# Every target links it.
add_library(vantrel_build_flags INTERFACE)

if(MSVC)
  # CMAKE_CXX_STANDARD 20 is /std:c++20 from MSVC 19.29.30129 (Visual Studio
  # 2019 16.11) on; before it CMake falls back to /std:c++latest, a moving
  # target. The code needs C++20 itself (designated initialisers), no more.
  # (clang-cl states clang's version, not MSVC's, and is not checked here.)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "MSVC" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19.29.30129)
    message(FATAL_ERROR "MSVC 19.29.30129 (Visual Studio 2019 16.11) or later is needed, for /std:c++20")
  endif()
  # clang-cl takes these too. /permissive- and /Zc:__cplusplus hold MSVC to the
  # standard; /utf-8 reads the sources as UTF-8 on every code page. The GCC
  # attributes and builtins have their MSVC forms where they are used
  # (VANTREL_TARGET in src/crc32/cpu_features.h, the CRC32 intrinsics in
  # src/crc32/crc32_arm.cpp).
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
