#!/usr/bin/env bash
# The benchmark of the Performance page (docs/performance.md): builds the abi3 wheel and
# the C++ CRC-32 benchmark (linked with zlib, its baseline), then prints the table
# of benchmarks/run.py, vantrel_c2pa's of benchmarks/c2pa_bench.py, then that
# of benchmarks/cli_bench.py (the command over a tree of documents). Not a
# test: it fails only when a result is wrong.
#
#     bash scripts/bench.sh                  full sizes: about a minute, 2 GiB of memory
#     bash scripts/bench.sh --smoke          tiny sizes, to check that everything runs
#     bash scripts/bench.sh --wheel PATH     use that wheel instead of building one
#
# Other options (--repeat N) go to benchmarks/run.py.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

wheel=
run_options=()
while [ $# -gt 0 ]; do
    case "$1" in
        --wheel) wheel=$2; shift 2 ;;
        *) run_options+=("$1"); shift ;;
    esac
done

ensure_compiler
[ -f /usr/include/zlib.h ] || apt_install zlib1g-dev
[ -n "$wheel" ] || wheel=$(build_wheel)

build_env=$VENVS/build
make_venv "$(base_python)" "$build_env" pip "$CMAKE_REQUIREMENT" ninja
bench_build=build/benchmark
"$build_env/bin/cmake" -S . -B "$bench_build" -G Ninja \
    -DCMAKE_MAKE_PROGRAM="$PWD/$build_env/bin/ninja" -DCMAKE_BUILD_TYPE=Release \
    -DVANTREL_BUILD_MODULE=OFF -DVANTREL_BUILD_BENCHMARKS=ON >/dev/null
"$build_env/bin/cmake" --build "$bench_build" --target crc32_bench >/dev/null

env=$VENVS/bench
make_venv "$(base_python)" "$env" pip
"$env/bin/python" -m pip install -q --force-reinstall --no-deps "$wheel"
# From benchmarks/, so that nothing in the checkout shadows the installed module.
cd benchmarks
"../$env/bin/python" run.py --crc32-bench "../$bench_build/benchmarks/crc32_bench" ${run_options[@]+"${run_options[@]}"}
# The rows of the second module, vantrel_c2pa, in a table of their own.
"../$env/bin/python" c2pa_bench.py ${run_options[@]+"${run_options[@]}"}
# The command over a tree of documents against a Python loop over the module.
cli_options=()
for option in ${run_options[@]+"${run_options[@]}"}; do
    [ "$option" = --smoke ] && cli_options+=(--smoke)
done
echo
"../$env/bin/python" cli_bench.py ${cli_options[@]+"${cli_options[@]}"}
