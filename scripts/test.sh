#!/usr/bin/env bash
# The whole test suite: the engine's GoogleTest cases under AddressSanitizer and
# UndefinedBehaviorSanitizer, then the Python suite against one abi3 wheel on every
# CPython 3.9+ the machine has. Exits non-zero if anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

failed=()
ensure_compiler
[ -f /usr/include/gtest/gtest.h ] || [ -f /usr/local/include/gtest/gtest.h ] || apt_install libgtest-dev

say "building the abi3 wheel"
wheel=$(build_wheel)
echo "$wheel"

say "engine tests (GoogleTest, sanitizers)"
build_env=$VENVS/build
engine=build/engine-sanitized
"$build_env/bin/cmake" -S . -B "$engine" -G Ninja -DCMAKE_MAKE_PROGRAM="$PWD/$build_env/bin/ninja" \
    -DCMAKE_BUILD_TYPE=Debug -DVANTREL_BUILD_MODULE=OFF -DVANTREL_BUILD_TESTS=ON \
    -DVANTREL_SANITIZE=ON >/dev/null
"$build_env/bin/cmake" --build "$engine" -j "$(nproc)"
"$build_env/bin/ctest" --test-dir "$engine" --output-on-failure -j "$(nproc)" || failed+=("engine")

for python in $(find_pythons); do
    version=$("$python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
    say "Python $version ($python)"
    env=$VENVS/py$version
    make_venv "$python" "$env" pip pytest hypothesis
    "$env/bin/python" -m pip install -q --force-reinstall --no-deps "$wheel"
    # Run from tests/ so that nothing in the checkout shadows the installed module.
    (cd tests && "../$env/bin/python" -m pytest -q -p no:cacheprovider) || failed+=("python$version")
done

# The distributions: sdist, abi3 and manylinux wheels, stubtest and mypy on every CPython.
bash scripts/check-dist.sh || failed+=("distributions")

say "benchmark smoke run (tiny sizes; the figures mean nothing)"
bash scripts/bench.sh --smoke --wheel "$wheel" || failed+=("benchmark")

if [ ${#failed[@]} -gt 0 ]; then
    say "FAILED: ${failed[*]}"
    exit 1
fi
say "all passed"
