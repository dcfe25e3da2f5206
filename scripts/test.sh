#!/usr/bin/env bash
# The whole test suite, one named step after another:
#   1. engine tests: the GoogleTest cases and the replay of every kept fuzz input,
#      under AddressSanitizer and UndefinedBehaviorSanitizer;
#   2. fuzzing: every libFuzzer target for FUZZ_SECONDS each (default 15; see
#      scripts/fuzz.sh for longer runs);
#   3. the Python suite against one abi3 wheel on every CPython 3.9+ the machine
#      has, the versions side by side;
#   4. the Python suite once more against a sanitizer build of the module, with
#      the ASan and C++ runtimes preloaded into the interpreter;
#   5. the distributions (scripts/check-dist.sh);
#   6. a smoke run of the benchmark on tiny documents (scripts/bench.sh --smoke);
# and, beside all of them from the start, in Debian chroots (root and the
# network needed; without them the run fails and says why):
#   7. the Python suite on CPython 3.14 and 3.15 (scripts/sid-pythons.sh);
#   8. Linux aarch64 under emulation: its wheel, the engine tests and the Python
#      suite (scripts/aarch64.sh);
# and beside them too, the builds with clang and libc++, with mingw-w64 under
# Wine and for aarch64 under qemu-user (scripts/portability.sh).
# Exits non-zero if anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
. scripts/chroot.sh

failed=()
ensure_compiler
[ -f /usr/include/gtest/gtest.h ] || [ -f /usr/local/include/gtest/gtest.h ] || apt_install libgtest-dev
ensure_interop_tools

say "building the abi3 wheel"
wheel=$(build_wheel)
echo "$wheel"

# Started now, collected at the end; the chroots mostly wait on the network and
# the emulator. Beyond GCC and libstdc++ on x86-64 Linux (scripts/portability.sh,
# its checks one after another): clang with libc++, mingw-w64 under Wine, aarch64
# cross builds under qemu-user.
say "started beside the steps below: CPython 3.14 and 3.15 (sid chroot), aarch64 (emulated), portability"
ensure_chroot_tools
run_beside sid-pythons bash scripts/sid-pythons.sh "$wheel"
run_beside aarch64 bash scripts/aarch64.sh
run_beside portability bash scripts/portability.sh all

say "engine tests and fuzz regressions (GoogleTest, sanitizers)"
build_env=$VENVS/build
engine=build/engine-sanitized
"$build_env/bin/cmake" -S . -B "$engine" -G Ninja -DCMAKE_MAKE_PROGRAM="$PWD/$build_env/bin/ninja" \
    -DCMAKE_BUILD_TYPE=Debug -DVANTREL_BUILD_MODULE=OFF -DVANTREL_BUILD_TESTS=ON \
    -DVANTREL_SANITIZE=ON >/dev/null
"$build_env/bin/cmake" --build "$engine" -j "$(nproc)"
"$build_env/bin/ctest" --test-dir "$engine" --output-on-failure -j "$(nproc)" || failed+=("engine")

say "fuzzing (libFuzzer, ${FUZZ_SECONDS:-15}s per target)"
bash scripts/fuzz.sh "${FUZZ_SECONDS:-15}" || failed+=("fuzz")

# Each version gets its own virtual environment, log and pytest base directory.
say "Python suite on every CPython 3.9+"
logs=build/pytest
rm -rf "$logs"
mkdir -p "$logs"
# python_suite PYTHON VERSION: the suite against the wheel on one interpreter.
python_suite() {
    local env=$VENVS/py$2
    make_venv "$1" "$env" pip pytest hypothesis tqdm
    "$env/bin/python" -m pip install -q --force-reinstall --no-deps "$wheel"
    # Run from tests/ so that nothing in the checkout shadows the installed module.
    cd tests && "../$env/bin/python" -m pytest -q -p no:cacheprovider --basetemp="../$logs/tmp$2"
}
suites=()
for python in $(find_pythons); do
    version=$(python_version "$python")
    BESIDE_LOGS=$logs run_beside "python$version" python_suite "$python" "$version"
    suites+=("python$version")
done
wait_for show_log "${suites[@]}"

say "Python suite against the sanitized module (ASan and C++ runtimes preloaded)"
sanitized_wheel=$(build_sanitized_wheel)
echo "$sanitized_wheel"
env=$VENVS/sanitize
make_venv "$(base_python)" "$env" pip pytest hypothesis tqdm
"$env/bin/python" -m pip install -q --force-reinstall --no-deps "$sanitized_wheel"
(cd tests && env $(asan_env) "../$env/bin/python" -m pytest -q -p no:cacheprovider \
    --basetemp="../$logs/tmp-sanitized") || failed+=("python-sanitized")

# The distributions: sdist, abi3 and manylinux wheels, stubtest and mypy on every CPython.
bash scripts/check-dist.sh || failed+=("distributions")

say "benchmark smoke run (tiny sizes; the figures mean nothing)"
bash scripts/bench.sh --smoke --wheel "$wheel" || failed+=("benchmark")

wait_all

if [ ${#failed[@]} -gt 0 ]; then
    say "FAILED: ${failed[*]}"
    exit 1
fi
say "all passed"
