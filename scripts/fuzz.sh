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
all_targets=(layout read_entry member_ranges hashed_ranges insert remove embed embed_paths)
targets=("${@:-${all_targets[@]}}")

# Whether clang can link a libFuzzer target; the runtime is a package of its own.
links_fuzzers() {
    echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' |
        clang++ -x c++ -fsanitize=fuzzer,address,undefined - -o /dev/null 2>/dev/null
}
command -v clang++ >/dev/null || apt_install clang
links_fuzzers || apt_install "libclang-rt-$(clang++ -dumpversion | cut -d. -f1)-dev"
command -v zip >/dev/null || apt_install zip

build_env=$VENVS/build
make_venv "$(base_python)" "$build_env" "${BUILD_TOOLS[@]}"
out=${FUZZ_OUT:-build/fuzz}
say "building the fuzz targets (clang, libFuzzer, sanitizers)"
# -O1 keeps the assertions of the engine's accessors (no NDEBUG) at a useful speed.
CXX=clang++ "$build_env/bin/cmake" -S . -B "$out/build" -G Ninja \
    -DCMAKE_MAKE_PROGRAM="$PWD/$build_env/bin/ninja" -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DVANTREL_BUILD_MODULE=OFF -DVANTREL_BUILD_FUZZERS=ON \
    -DVANTREL_WERROR=ON >/dev/null
"$build_env/bin/cmake" --build "$out/build" -j "$(nproc)" -- "${targets[@]/%/_fuzzer}"

say "seed corpus"
rm -rf "$out/seeds"
"$(base_python)" tests/fuzz/make_seeds.py "$out/seeds"

say "fuzzing ${targets[*]} for ${seconds}s each"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# show_run TARGET STATUS LOG: one line of what the run did.
show_run() {
    local runs took cover
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$3")
    took=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$3")
    cover=$(grep -o 'cov: [0-9]*' "$3" | tail -n 1 || true)
    printf '%-14s %-6s %10s runs in %4ss, %s, corpus %s inputs\n' "$1" \
        "$([ "$2" -eq 0 ] && echo ok || echo FAILED)" "${runs:-?}" "${took:-?}" \
        "${cover:-cov: ?}" "$(ls "$out/corpus/$1" | wc -l)"
}

failed=()
for target in "${targets[@]}"; do
    mkdir -p "$out/corpus/$target" "$out/artifacts/$target"
    BESIDE_LOGS=$out/logs run_beside "$target" "$out/build/tests/fuzz/${target}_fuzzer" \
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=16384 \
        -dict=tests/fuzz/zip.dict -print_final_stats=1 -artifact_prefix="$out/artifacts/$target/" \
        "$out/corpus/$target" "$out/seeds" tests/fuzz/regressions
done
wait_all show_run

if [ ${#failed[@]} -gt 0 ]; then
    for target in "${failed[@]}"; do
        say "$target: finding (log $out/logs/$target.log)"
        grep -E 'ERROR|invariant broken|runtime error|SUMMARY' "$out/logs/$target.log" | head -n 20 || true
        ls "$out/artifacts/$target"
    done
    exit 1
fi
