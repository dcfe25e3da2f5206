#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer, UndefinedBehaviorSanitizer)
# and runs every target at once for SECONDS each (default 600):
#
#     bash scripts/fuzz.sh [SECONDS] [TARGET...]
#
# Each target starts from the kept regression inputs (tests/fuzz/regressions), a
# seed corpus made afresh by tests/fuzz/make_seeds.py, and what earlier runs in
# this checkout found (build/fuzz/corpus/TARGET). An input that breaks an
# invariant, crashes, leaks or hangs is written to build/fuzz/artifacts/TARGET/
# and fails the run; copy it into tests/fuzz/regressions/ to keep it. FUZZ_OUT
# names another directory than build/fuzz, for runs side by side.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

seconds=${1:-600}
shift || true
all_targets=(layout read_entry member_ranges hashed_ranges fill insert remove embed embed_paths tail)
targets=("${@:-${all_targets[@]}}")

steps_begin "fuzzing ${targets[*]} for ${seconds}s each"
command -v clang++ >/dev/null || apt_install clang
links_fuzzers || apt_install "libclang-rt-$(clang++ -dumpversion | cut -d. -f1)-dev"
command -v zip >/dev/null || apt_install zip

make_venv "$(base_python)" "$VENVS/build" "${BUILD_TOOLS[@]}"
out=${FUZZ_OUT:-build/fuzz}
say "building the fuzz targets (clang, libFuzzer, sanitizers)"
# The fuzz preset (clang; -O1 keeps the assertions of the engine's accessors at a
# useful speed), in this run's own tree.
cmake_preset "$VENVS/build" fuzz -B "$out/build"
"$VENVS/build/bin/cmake" --build "$out/build" -j "$(nproc)" --target "${targets[@]/%/_fuzzer}"

say "seed corpus"
rm -rf "$out/seeds"
"$(base_python)" tests/fuzz/make_seeds.py "$out/seeds"

say "fuzzing ${targets[*]} for ${seconds}s each"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# show_run TARGET STATUS LOG: one line of what the run did, and what it found.
show_run() {
    local runs took cover
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$3")
    took=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$3")
    cover=$(grep -o 'cov: [0-9]*' "$3" | tail -n 1 || true)
    printf '%-14s %-6s %10s runs in %4ss, %s, corpus %s inputs\n' "$1" \
        "$([ "$2" -eq 0 ] && echo ok || echo FAILED)" "${runs:-?}" "${took:-?}" \
        "${cover:-cov: ?}" "$(ls "$out/corpus/$1" | wc -l)"
    if [ "$2" -ne 0 ]; then
        say "$1: finding (log $3)"
        grep -E 'ERROR|invariant broken|runtime error|SUMMARY' "$3" | head -n 20 || true
        ls "$out/artifacts/$1"
    fi
}

for target in "${targets[@]}"; do
    mkdir -p "$out/corpus/$target" "$out/artifacts/$target"
    BESIDE_LOGS=$out/logs run_beside "$target" "$out/build/tests/fuzz/${target}_fuzzer" \
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=16384 \
        -dict=tests/fuzz/zip.dict -print_final_stats=1 -artifact_prefix="$out/artifacts/$target/" \
        "$out/corpus/$target" "$out/seeds" tests/fuzz/regressions
done
wait_all show_run
