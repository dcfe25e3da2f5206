#!/usr/bin/env bash
# The whole test suite, one named step after another:
#    1. engine tests: the GoogleTest cases and the replay of every kept fuzz input,
#       under AddressSanitizer and UndefinedBehaviorSanitizer;
#    2. fuzzing: every libFuzzer target for FUZZ_SECONDS each (default 15; see
#       scripts/fuzz.sh for longer runs);
#    3. the Python suite against one abi3 wheel, built once from the sdist: the
#       whole suite on the oldest and the newest CPython the machine has, its
#       smoke set (pytest --smoke) on those between, side by side;
#    4. the whole Python suite once more against a sanitizer build of the
#       module, with the ASan and C++ runtimes preloaded into the interpreter;
#    5. a stand-in for Windows: the test collection and the command's main paths
#       in interpreters whose standard library looks like Windows'
#       (scripts/as_windows/check.py);
#    6. the distributions (scripts/check-dist.sh, on the sdist and wheel of 3),
#       and the release workflow's configuration (scripts/check-release.sh);
#    7. a smoke run of the benchmark on tiny documents (scripts/bench.sh --smoke);
#    8. the code's form: ruff and clang-format (scripts/lint.sh), and the
#       documentation site, built with --strict (scripts/docs.sh);
# steps 3 to 6 side by side, beside 1 and 2, from the moment the wheel is built;
# and, beside all of them from the start, in Debian chroots (root and the
# network needed; without them the run fails and says why; --local skips them):
#    9. CPython 3.15, the whole suite, and 3.14, the smoke set (scripts/sid-pythons.sh);
#   10. Linux aarch64 under emulation: its wheel and the smoke set (scripts/aarch64.sh);
# and beside them too, the builds with clang and libc++, with mingw-w64 under
# Wine and for aarch64 under qemu-user (the engine tests of aarch64), and both
# modules cross-built for macOS and Windows by zig's clang (scripts/portability.sh
# libcxx, mingw, arm, cross).
#
#     bash scripts/test.sh           the whole suite (CI runs it)
#     bash scripts/test.sh --local   without root: installs nothing with apt-get,
#                                    makes no chroot, and runs every step whose
#                                    tools are already there; says which it skips
#
# Every run of the Python suite installs the test extra of pyproject.toml, and
# fails a test whose package is missing (VANTREL_REQUIRE_PACKAGES). The whole
# suite on every interpreter and on aarch64, as before a release:
# bash scripts/sid-pythons.sh WHEEL --whole, bash scripts/aarch64.sh --whole,
# and pytest without --smoke in each host environment (docs/development.md).
#
# Whatever way it ends, nothing it started keeps running, and it prints one
# summary of every step, each with the time it took. Exits non-zero if
# anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
. scripts/chroot.sh

case "${1:-}" in
    "") ;;
    --local) export VANTREL_LOCAL=1 ;;
    *) echo "usage: bash scripts/test.sh [--local]" >&2; exit 2 ;;
esac

steps_begin "scripts/test.sh${VANTREL_LOCAL:+ --local}"
# local_lacks CHECK...: true in local mode when the command CHECK fails, and the
# step that needs what it checks is skipped; the whole suite runs every step.
local_lacks() { [ -n "${VANTREL_LOCAL:-}" ] && ! "$@"; }

ensure_compiler
has_gtest || apt_install libgtest-dev || [ -n "${VANTREL_LOCAL:-}" ]
ensure_interop_tools

export_suite_env
# Started now, collected at the end. The emulated aarch64 chroot is the longest
# step, and needs nothing built here: it starts first. Beyond GCC and libstdc++
# on x86-64 Linux (scripts/portability.sh, its checks side by side): clang
# with libc++, mingw-w64 under Wine, aarch64 cross builds under qemu-user.
if [ -n "${VANTREL_LOCAL:-}" ]; then
    skip_step sid-pythons "local mode: CPython 3.14 and 3.15 run in a Debian chroot (root, debootstrap)"
    skip_step aarch64 "local mode: Linux aarch64 runs in an emulated Debian chroot (root, debootstrap, qemu)"
    say "started beside the steps below: portability"
else
    say "started beside the steps below: aarch64 (emulated), portability; CPython 3.14 and 3.15 (sid chroot) once the wheel is built"
    ensure_chroot_tools
    run_beside aarch64 bash scripts/aarch64.sh
fi
# In local mode, portability.sh itself skips each check whose tools are missing.
run_beside portability bash scripts/portability.sh all

dist=build/dist
say "building the sdist, and the abi3 wheel from it (python -m build)"
wheel=$(build_dist "$dist")
echo "$wheel"
[ -n "${VANTREL_LOCAL:-}" ] || run_beside sid-pythons bash scripts/sid-pythons.sh "$wheel"
# CMake, Ninja and scikit-build-core for the engine tests and the sanitized wheel.
build_env=$VENVS/build
make_venv "$(base_python)" "$build_env" "${BUILD_TOOLS[@]}"

# require_tools COMMAND...: outside local mode, a test whose tool is missing
# fails rather than skips (tests/office.py).
require_tools() {
    if [ -n "${VANTREL_LOCAL:-}" ]; then "$@"; else VANTREL_REQUIRE_TOOLS=1 "$@"; fi
}

# Everything that needs only the wheel starts now, side by side: the Python
# suites, the sanitized module's, the Windows stand-in and the distributions,
# collected after the engine tests and the fuzzing. On a machine of few cores
# no core then waits while another runs one suite after another.
# Each version gets its own virtual environment, log and pytest base directory.
pythons=($(find_pythons))
say "Python suite: the whole on CPython ${pythons[0]##*python} and ${pythons[-1]##*python}, the smoke set between"
logs=build/pytest
rm -rf "$logs"
mkdir -p "$logs"
# python_suite PYTHON VERSION [--smoke]: the suite against the wheel on one interpreter.
python_suite() {
    local env=$VENVS/py$2
    make_test_venv "$1" "$env"
    "$env/bin/python" -m pip install -q --force-reinstall --no-deps "$wheel"
    # Run from tests/ so that nothing in the checkout shadows the installed module.
    cd tests && require_tools "../$env/bin/python" -m pytest -q -p no:cacheprovider \
        --basetemp="../$logs/tmp$2" ${3:-}
}
suites=()
for python in "${pythons[@]}"; do
    version=$(python_version "$python") smoke=--smoke
    [ "$python" = "${pythons[0]}" ] || [ "$python" = "${pythons[-1]}" ] && smoke=
    name="python$version${smoke:+ (smoke set)}"
    BESIDE_LOGS=$logs run_beside "$name" python_suite "$python" "$version" $smoke
    suites+=("$name")
done

# python_sanitized: the suite against a sanitizer build of the module.
python_sanitized() {
    local sanitized_wheel env=$VENVS/sanitize
    sanitized_wheel=$(build_sanitized_wheel)
    echo "$sanitized_wheel"
    make_test_venv "$(base_python)" "$env"
    "$env/bin/python" -m pip install -q --force-reinstall --no-deps "$sanitized_wheel"
    cd tests
    require_tools env $(asan_env) "../$env/bin/python" -m pytest -q -p no:cacheprovider --basetemp="../$logs/tmp-sanitized"
}
has_asan() { [ -f "$(g++ -print-file-name=libasan.so)" ]; }
if local_lacks has_asan; then
    skip_step "Python suite against the sanitized module" "local mode: g++ has no ASan runtime (Debian: libasan8)"
else
    BESIDE_LOGS=$logs run_beside "Python suite against the sanitized module (ASan and C++ runtimes preloaded)" \
        python_sanitized
    suites+=("Python suite against the sanitized module (ASan and C++ runtimes preloaded)")
fi

# as_windows PYTHON VERSION: what Windows would refuse at import or collection,
# shown on Linux; on the oldest and the newest CPython, whose os modules differ.
as_windows() {
    local env=$VENVS/as-windows$2
    # Not the Dask packages of the test extra: distributed reads sys.platform,
    # which the stand-in leaves as Linux's, and then imports what it hides.
    # Their tests skip in both collections it compares.
    make_venv "$1" "$env" pip pytest hypothesis tqdm
    "$env/bin/python" -m pip install -q --force-reinstall --no-deps "$wheel"
    env -u VANTREL_REQUIRE_PACKAGES "$env/bin/python" scripts/as_windows/check.py
}
for python in $(printf '%s\n' "${pythons[0]}" "${pythons[-1]}" | uniq); do
    version=$(python_version "$python")
    name="Windows stand-in on CPython $version: the test collection and the command's main paths"
    BESIDE_LOGS=$logs run_beside "$name" as_windows "$python" "$version"
    suites+=("$name")
done

# The distributions: the sdist and abi3 wheel built above, the manylinux wheel,
# stubtest on every CPython, mypy on the oldest and the newest.
BESIDE_LOGS=$logs run_beside "distributions (scripts/check-dist.sh)" bash scripts/check-dist.sh --built
suites+=("distributions (scripts/check-dist.sh)")

# engine_tests PRESET: configure, build and run the GoogleTest cases of a preset.
engine_tests() {
    cmake_preset "$build_env" "$1"
    "$build_env/bin/cmake" --build --preset "$1" -j "$(nproc)"
    "$build_env/bin/ctest" --preset "$1" -j "$(nproc)"
}
if local_lacks has_gtest; then
    skip_step "engine tests and fuzz regressions" "local mode: GoogleTest is not installed (Debian: libgtest-dev)"
else
    step "engine tests and fuzz regressions (GoogleTest, sanitizers)" engine_tests engine-sanitize
fi

if local_lacks links_fuzzers; then
    skip_step "fuzzing" "local mode: clang++ with its libFuzzer runtime is not installed (Debian: clang, libclang-rt-N-dev)"
else
    step "fuzzing (libFuzzer, ${FUZZ_SECONDS:-15}s per target)" bash scripts/fuzz.sh "${FUZZ_SECONDS:-15}"
fi

wait_for show_log "${suites[@]}"

step "release configuration (scripts/check-release.sh)" bash scripts/check-release.sh

has_zlib() { [ -f /usr/include/zlib.h ]; }
if local_lacks has_zlib; then
    skip_step "benchmark smoke run" "local mode: zlib's headers, the CRC-32 benchmark's baseline, are not installed (Debian: zlib1g-dev)"
else
    step "benchmark smoke run (tiny sizes; the figures mean nothing)" \
        bash scripts/bench.sh --smoke --wheel "$wheel"
fi

# Both need only PyPI, for the tools' virtual environments.
step "lint: ruff and clang-format (scripts/lint.sh)" bash scripts/lint.sh
step "documentation site: mkdocs build --strict (scripts/docs.sh)" bash scripts/docs.sh

wait_all
