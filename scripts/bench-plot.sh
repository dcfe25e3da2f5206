#!/usr/bin/env bash
# The picture of the Performance page (docs/performance.md): time per call against
# document size, 4 KiB to 1 GiB, for vantrel, bytearray(doc) and zipfile
# (benchmarks/plot.py). Builds the abi3 wheel and installs it with matplotlib
# into the benchmark's own environment. Not part of the test command: the full
# run takes a few minutes and about 8 GiB of memory.
#
#     bash scripts/bench-plot.sh                         writes docs/performance.svg
#     bash scripts/bench-plot.sh --out PATH --largest 64 another file, sizes up to 64 MiB
#     bash scripts/bench-plot.sh --wheel PATH ...        use that wheel instead of building one
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

wheel=
out=docs/performance.svg
plot_options=()
while [ $# -gt 0 ]; do
    case "$1" in
        --wheel) wheel=$2; shift 2 ;;
        --out) out=$2; shift 2 ;;
        *) plot_options+=("$1"); shift ;;
    esac
done

ensure_compiler
[ -n "$wheel" ] || wheel=$(build_wheel)
env=$VENVS/bench
make_venv "$(base_python)" "$env" pip matplotlib
"$env/bin/python" -m pip install -q --force-reinstall --no-deps "$wheel"
mkdir -p "$(dirname "$out")"
out=$(cd "$(dirname "$out")" && pwd)/$(basename "$out")
# From benchmarks/, so that nothing in the checkout shadows the installed module.
cd benchmarks
"../$env/bin/python" plot.py --out "$out" ${plot_options[@]+"${plot_options[@]}"}
