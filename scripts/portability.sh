#!/usr/bin/env bash
# Builds beyond GCC and libstdc++ on Linux, so that what macOS and Windows use is
# exercised here as far as a Debian machine can:
#   libcxx  clang with libc++ (the standard library of macOS): the engine's
#           GoogleTest cases and fuzz replays, under ASan and UBSan, against a
#           GoogleTest built with libc++ from Debian's sources; then the module's
#           wheel built the same way and the Python suite's smoke set run on it;
#   mingw   the engine and its GoogleTest cases cross-built for 64-bit Windows
#           with mingw-w64 (GCC) and run under Wine: the Windows CPU feature
#           detection and the x86-64 CRC-32 paths;
#   arm     the engine and its GoogleTest cases cross-built for aarch64 Linux,
#           once with GCC and once with clang (each names the CRC32
#           instructions its own way), and run under qemu-user: the engine
#           tests of aarch64 (scripts/aarch64.sh runs the module there);
#   cross   both extension modules compiled by zig's clang (PyPI: ziglang) for
#           macOS (arm64, x86-64) and Windows (x86-64, ARM64), with the sources
#           and warning flags (as errors) of our CMake build, and linked as
#           macOS bundles and x86-64 Windows DLLs; each must export its init
#           function alone (scripts/cross/cross_build.py). Built, never run:
#           nothing here runs macOS or Windows ARM code.
#
#     bash scripts/portability.sh libcxx|mingw|arm|cross|all
#
# Installs what it lacks with apt-get; exits non-zero if anything fails. Each
# check keeps to its own directories under build/ and .venv/, so that all runs
# them side by side, beside the other steps of scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

LLVM=14
TOOLS=$VENVS/portability
# The cross builds optimise at -O2: GCC 12 at -O3 warns falsely about std::string
# copies in test code (-Wrestrict), and warnings are errors.
CROSS_OPT=(-DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG")

# CMake, Ninja and scikit-build-core in a virtual environment of their own,
# made once before the checks run side by side (all).
portability_tools() {
    [ -n "${PORTABILITY_TOOLS_MADE:-}" ] || make_venv "$(base_python)" "$TOOLS" "${BUILD_TOOLS[@]}"
}

cmake_() { "$TOOLS/bin/cmake" "$@"; }

# gtest_for DIR CMAKE_ARGS...: GoogleTest from Debian's sources (libgtest-dev),
# built with the given compiler settings and installed under DIR/install.
gtest_for() {
    local dir=$1; shift
    [ -f /usr/src/googletest/CMakeLists.txt ] || apt_install libgtest-dev
    cmake_ -S /usr/src/googletest -B "$dir" -G Ninja -DCMAKE_MAKE_PROGRAM="$PWD/$TOOLS/bin/ninja" \
        -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON \
        -DCMAKE_INSTALL_PREFIX="$PWD/$dir/install" -Wno-deprecated "$@" >/dev/null
    cmake_ --build "$dir" -j "$(nproc)" >/dev/null
    cmake_ --install "$dir" >/dev/null
}

check_libcxx() {
    say "clang $LLVM with libc++: engine tests (ASan, UBSan) and the Python suite"
    command -v "clang++-$LLVM" >/dev/null && [ -d "/usr/lib/llvm-$LLVM/include/c++/v1" ] ||
        apt_install "clang-$LLVM" "libc++-$LLVM-dev" "libc++abi-$LLVM-dev"
    portability_tools
    local cxx="clang++-$LLVM" flags="-stdlib=libc++" status=0
    local clang=(-DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags"
        -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_MODULE_LINKER_FLAGS="$flags"
        -DCMAKE_SHARED_LINKER_FLAGS="$flags")
    gtest_for build/libcxx-gtest -DCMAKE_C_COMPILER="clang-$LLVM" "${clang[@]}"

    # The engine-sanitize preset, built with clang and libc++ in a tree of its own.
    local engine=build/libcxx-engine
    cmake_preset "$TOOLS" engine-sanitize -B "$engine" \
        -DGTest_DIR="$PWD/build/libcxx-gtest/install/lib/cmake/GTest" "${clang[@]}"
    cmake_ --build "$engine" -j "$(nproc)"
    "$TOOLS/bin/ctest" --test-dir "$engine" --output-on-failure -j "$(nproc)" || status=1

    local out=build/wheelhouse-libcxx
    rm -rf "$out"
    local defines=()
    local arg
    for arg in "${clang[@]}"; do defines+=(-C "cmake.define.${arg#-D}"); done
    PATH="$PWD/$TOOLS/bin:$PATH" "$TOOLS/bin/python" -m pip wheel -q --no-deps \
        --no-build-isolation -w "$out" -C build-dir=build/libcxx-wheel "${defines[@]}" \
        -C cmake.define.VANTREL_WERROR=ON .
    local wheel
    wheel=$(ls "$out"/vantrel-*-cp39-abi3-*.whl)
    echo "$wheel"
    # The wheel must really hold a module linked against libc++, not libstdc++.
    local module=build/libcxx-wheel/vantrel.abi3.so needed
    needed=$(readelf -d "$module" | grep NEEDED)
    echo "$needed"
    if ! grep -q 'libc++\.so' <<<"$needed" || grep -q 'libstdc++' <<<"$needed"; then
        echo "the module is not linked against libc++ alone" >&2
        status=1
    fi

    # The smoke set: the engine's cases above are where libc++ and libstdc++ differ.
    local env=$VENVS/libcxx
    make_test_venv "$(base_python)" "$env"
    "$env/bin/python" -m pip install -q --force-reinstall --no-deps "$wheel"
    (cd tests && VANTREL_REQUIRE_PACKAGES=1 "../$env/bin/python" -m pytest -q -p no:cacheprovider \
        --smoke --basetemp=../build/pytest-libcxx) || status=1
    return "$status"
}

check_mingw() {
    say "mingw-w64 cross build of the engine tests, run under Wine"
    local triple=x86_64-w64-mingw32
    command -v "$triple-g++-posix" >/dev/null || apt_install g++-mingw-w64-x86-64-posix
    command -v wine >/dev/null && [ -x /usr/lib/wine/wine64 ] || apt_install wine wine64
    portability_tools
    local toolchain=$PWD/cmake/toolchains/mingw-w64-x86_64.cmake status=0
    gtest_for build/mingw-gtest --toolchain "$toolchain"

    local engine=build/mingw-engine
    cmake_ -S . -B "$engine" -G Ninja -DCMAKE_MAKE_PROGRAM="$PWD/$TOOLS/bin/ninja" \
        --toolchain "$toolchain" "${CROSS_OPT[@]}" -DVANTREL_BUILD_MODULE=OFF \
        -DVANTREL_BUILD_TESTS=ON -DVANTREL_WERROR=ON \
        -DGTest_DIR="$PWD/build/mingw-gtest/install/lib/cmake/GTest" \
        >/dev/null
    cmake_ --build "$engine" -j "$(nproc)"

    # A fresh Wine prefix outside the checkout: its drive Z: links to /, and a
    # tree walk from the checkout (the sdist build's) would follow it.
    WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-wine.XXXXXX")
    export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    at_exit 'wineserver -k 2>/dev/null; rm -rf "$WINEPREFIX"'
    # One Wine process for all the GoogleTest cases: ctest would start one per case.
    wine "$engine/tests/engine/engine_tests.exe" --gtest_brief=1 || status=1
    local replay
    for replay in "$engine"/tests/fuzz/*_replay.exe; do
        printf '%s: ' "$(basename "$replay")"
        wine "$replay" tests/fuzz/regressions || status=1
    done
    return "$status"
}

check_arm() {
    say "aarch64 cross builds of the engine tests, GCC and clang, run under qemu-user"
    local triple=aarch64-linux-gnu
    command -v "$triple-g++" >/dev/null || apt_install "g++-$triple"
    command -v qemu-aarch64-static >/dev/null || apt_install qemu-user-static
    command -v "clang++-$LLVM" >/dev/null || apt_install "clang-$LLVM"
    portability_tools
    local toolchain=$PWD/cmake/toolchains/$triple.cmake status=0 compiler
    gtest_for build/arm-gtest --toolchain "$toolchain"
    local run=(qemu-aarch64-static -L "/usr/$triple")
    for compiler in gcc clang; do
        local engine=build/arm-engine-$compiler clang=()
        [ "$compiler" = clang ] && clang=(-DVANTREL_CROSS_CLANG="clang++-$LLVM")
        cmake_ -S . -B "$engine" -G Ninja -DCMAKE_MAKE_PROGRAM="$PWD/$TOOLS/bin/ninja" \
            --toolchain "$toolchain" "${clang[@]}" "${CROSS_OPT[@]}" \
            -DVANTREL_BUILD_MODULE=OFF -DVANTREL_BUILD_TESTS=ON -DVANTREL_WERROR=ON \
            -DGTest_DIR="$PWD/build/arm-gtest/install/lib/cmake/GTest" >/dev/null
        cmake_ --build "$engine" -j "$(nproc)"
        say "aarch64, $compiler"
        # The dispatch test names the variants built, and the one chosen, in its report.
        "${run[@]}" "$engine/tests/engine/engine_tests" --gtest_brief=1 \
            --gtest_output="json:$engine/report.json" || status=1
        grep -E '"(built|chosen)"' "$engine/report.json" || true
        grep -q '"built": ".*armv8-crc32' "$engine/report.json" || {
            echo "no ARMv8 CRC-32 variant built by $compiler"; status=1; }
        local replay
        for replay in "$engine"/tests/fuzz/*_replay; do
            printf '%s: ' "$(basename "$replay")"
            "${run[@]}" "$replay" tests/fuzz/regressions || status=1
        done
    done
    return "$status"
}

# stable_abi_list: CPython's own list of the stable ABI's symbols (the symbols
# of python3.dll), from the test package of the newest CPython that has one.
stable_abi_list() {
    local python file
    for python in $(find_pythons | tac); do
        file=$("$python" -c 'import importlib.util as u; s = u.find_spec("test.test_stable_abi_ctypes")
print(s.origin if s else "")' 2>/dev/null) || continue
        [ -n "$file" ] && { echo "$file"; return; }
    done
    echo "no CPython here has test/test_stable_abi_ctypes.py (Debian: libpython3-testsuite)" >&2
    return 1
}

check_cross() {
    say "zig's clang: both modules built for macOS (arm64, x86-64) and Windows (x86-64, ARM64)"
    command -v "ld64.lld-$LLVM" >/dev/null && command -v "llvm-readobj-$LLVM" >/dev/null ||
        apt_install "lld-$LLVM" "llvm-$LLVM"
    portability_tools
    "$TOOLS/bin/python" -m pip install -q --disable-pip-version-check ziglang
    local abi status=0 target dir=build/cross
    abi=$(stable_abi_list || { apt_install libpython3-testsuite >&2 && stable_abi_list; })
    # zig's global cache holds the C and C++ runtimes it builds for each target
    # from their sources, 26 minutes of one core in all: it is kept outside the
    # checkout, as the chroots are, and shared by the runs on this machine
    # (VANTREL_ZIG_CACHE names another place; zig locks it). Its cache of this
    # build stays under build/.
    export ZIG_GLOBAL_CACHE_DIR=${VANTREL_ZIG_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vantrel/zig}
    export ZIG_LOCAL_CACHE_DIR=$PWD/$dir/zig-cache
    mkdir -p "$dir/host/.cmake/api/v1/query"
    # The build tree for this machine, with zig's clang as the compiler: its
    # compile commands and, from CMake's file API, which target is which. It is
    # configured, never built; what CMake links while it looks at the compiler
    # links without the C++ library, which zig would otherwise build from its
    # sources for this machine too (two minutes of a core on a fresh cache).
    printf '#!/bin/sh\nexec "%s" -m ziglang c++ -nostdlib++ "$@"\n' "$PWD/$TOOLS/bin/python" >"$dir/zig-c++"
    chmod +x "$dir/zig-c++"
    touch "$dir/host/.cmake/api/v1/query/codemodel-v2"
    cmake_ -S . -B "$dir/host" -G Ninja -DCMAKE_MAKE_PROGRAM="$PWD/$TOOLS/bin/ninja" \
        -DCMAKE_CXX_COMPILER="$PWD/$dir/zig-c++" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TRY_COMPILE_TARGET_TYPE=STATIC_LIBRARY \
        -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DVANTREL_WERROR=ON \
        -DPython_EXECUTABLE="$(base_python)" >/dev/null
    for target in aarch64-macos x86_64-macos x86_64-windows; do
        "$TOOLS/bin/python" scripts/cross/cross_build.py --host-build "$dir/host" \
            --target "$target" --out "$dir/$target" --stable-abi "$abi" || status=1
    done
    # Windows on ARM64 compiled, not linked: its DLLs export what x86-64's do,
    # by the same code, and linking would first build its C and C++ runtimes.
    "$TOOLS/bin/python" scripts/cross/cross_build.py --host-build "$dir/host" \
        --target aarch64-windows --out "$dir/aarch64-windows" --objects-only || status=1
    return "$status"
}

# missing CHECK: the commands and files CHECK needs that are not installed, by
# the Debian package that has them; says nothing and fails when none is missing.
missing() {
    local need=() wanted
    case "$1" in
        libcxx) wanted=("clang++-$LLVM:clang-$LLVM" "/usr/lib/llvm-$LLVM/include/c++/v1:libc++-$LLVM-dev"
                    "/usr/lib/llvm-$LLVM/lib/libc++abi.so:libc++abi-$LLVM-dev") ;;
        mingw) wanted=("x86_64-w64-mingw32-g++-posix:g++-mingw-w64-x86-64-posix" wine:wine
                   /usr/lib/wine/wine64:wine64) ;;
        arm) wanted=(aarch64-linux-gnu-g++:g++-aarch64-linux-gnu qemu-aarch64-static:qemu-user-static
                 "clang++-$LLVM:clang-$LLVM") ;;
        cross) wanted=("ld64.lld-$LLVM:lld-$LLVM" "llvm-readobj-$LLVM:llvm-$LLVM") ;;
    esac
    [ "$1" = cross ] || wanted+=(/usr/src/googletest/CMakeLists.txt:libgtest-dev)
    for wanted in "${wanted[@]}"; do
        case "${wanted%%:*}" in
            /*) [ -e "${wanted%%:*}" ] ;;
            *) command -v "${wanted%%:*}" >/dev/null ;;
        esac || need+=("${wanted#*:}")
    done
    [ ${#need[@]} -gt 0 ] && echo "${need[*]}"
}

case "${1:-all}" in
    libcxx) check_libcxx ;;
    mingw) check_mingw ;;
    arm) check_arm ;;
    cross) check_cross ;;
    all)
        # The checks side by side, each in its own shell (so that errexit holds
        # inside it) and its own directories, its output in build/logs/portability/.
        steps_begin "portability (scripts/portability.sh)"
        portability_tools
        export PORTABILITY_TOOLS_MADE=1
        for check in libcxx mingw arm cross; do
            if [ -n "${VANTREL_LOCAL:-}" ] && need=$(missing "$check"); then
                skip_step "$check" "local mode: not installed: $need"
            else
                BESIDE_LOGS=build/logs/portability run_beside "$check" bash "$0" "$check"
            fi
        done
        wait_all show_log
        ;;
    *) echo "usage: $0 libcxx|mingw|arm|cross|all" >&2; exit 2 ;;
esac
