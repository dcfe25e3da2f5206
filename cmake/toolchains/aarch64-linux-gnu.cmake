# Cross-building for 64-bit ARM Linux with Debian's cross toolchain
# (g++-aarch64-linux-gnu); the programs run under qemu-user. With
# -DVANTREL_CROSS_CLANG=clang++-14 (or another clang++), clang compiles the C++
# for the same target, against the same headers and libraries.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(cross_triple aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${cross_triple}-gcc)
if(VANTREL_CROSS_CLANG)
  set(CMAKE_CXX_COMPILER ${VANTREL_CROSS_CLANG})
  set(CMAKE_CXX_COMPILER_TARGET ${cross_triple})
else()
  set(CMAKE_CXX_COMPILER ${cross_triple}-g++)
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${cross_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)  # GoogleTest built for the target lies outside it

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static -L /usr/${cross_triple})
