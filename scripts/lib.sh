# Shared set-up for the demo and test commands; sourced, not run.
# Everything goes under build/ and .venv/ in the checkout.

VENVS=.venv
WHEELHOUSE=build/wheelhouse
# What builds the module and the engine tests, at the minimums stated once each:
# CMake's by cmake_minimum_required in CMakeLists.txt, scikit-build-core's in
# pyproject.toml's build-system.requires.
vantrel_source=$(dirname "${BASH_SOURCE[0]}")/..
CMAKE_REQUIREMENT="cmake>=$(sed -n 's/^cmake_minimum_required(VERSION \([0-9.]*\))$/\1/p' \
    "$vantrel_source/CMakeLists.txt")"
SCIKIT_BUILD_CORE_REQUIREMENT=$(sed -n 's/^requires = \["\(scikit-build-core[^"]*\)"\]$/\1/p' \
    "$vantrel_source/pyproject.toml")
if [ "$CMAKE_REQUIREMENT" = "cmake>=" ] || [ -z "$SCIKIT_BUILD_CORE_REQUIREMENT" ]; then
    echo "scripts/lib.sh: no CMake or scikit-build-core minimum found in CMakeLists.txt, pyproject.toml" >&2
    return 1
fi
BUILD_TOOLS=(pip "$SCIKIT_BUILD_CORE_REQUIREMENT" "$CMAKE_REQUIREMENT" ninja)

# The time since the script started goes beside each heading; the summary names
# the last one when the script stops early.
say() {
    heading="$*"
    printf '\n== %s  [%dm%02ds]\n' "$*" $((SECONDS / 60)) $((SECONDS % 60))
}

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; elif command -v sudo >/dev/null; then sudo "$@"; else
        echo "need root to run: $*" >&2; return 1
    fi
}

# apt-get, one at a time: steps that run side by side may install at once.
apt_get() {
    as_root flock "${TMPDIR:-/tmp}/vantrel-apt.lock" apt-get -o DPkg::Lock::Timeout=600 "$@"
}

# VANTREL_LOCAL=1 (scripts/test.sh --local): a contributor's machine, where the
# scripts install nothing with apt-get and make no chroot.
apt_updated=
apt_install() {
    if [ -n "${VANTREL_LOCAL:-}" ]; then
        echo "local mode installs nothing: $* missing" >&2; return 1
    fi
    command -v apt-get >/dev/null || { echo "missing $*, and no apt-get to install it" >&2; return 1; }
    if [ -z "$apt_updated" ]; then apt_get update -qq; apt_updated=1; fi
    DEBIAN_FRONTEND=noninteractive apt_get install -y -qq "$@" >/dev/null
}

# python_version PYTHON: prints its MAJOR.MINOR.
python_version() {
    "$1" -c 'import sys; print("%d.%d" % sys.version_info[:2])'
}

# The first CPython 3.9+ on PATH builds the wheel; it may be any of them.
base_python() {
    local py
    for py in python3 $(python_candidates); do
        if "$py" -c 'import sys; sys.exit(sys.version_info < (3, 9))' 2>/dev/null; then
            command -v "$py"; return
        fi
    done
    echo "no CPython 3.9 or newer found" >&2; return 1
}

python_candidates() {
    local minor root
    root=$(pyenv root 2>/dev/null || echo "$HOME/.pyenv")
    for minor in $(seq 9 20); do
        echo "python3.$minor"
        ls -d "$root"/versions/3."$minor".*/bin/python3."$minor" 2>/dev/null | sort -V | tail -n 1
    done
}

# Every CPython 3.9+ the machine has, one per minor version, as absolute paths.
find_pythons() {
    local py seen=" " version
    for py in $(python_candidates); do
        version=$(python_version "$py" 2>/dev/null) || continue
        case "$seen" in *" $version "*) continue ;; esac
        seen="$seen$version "
        command -v "$py" 2>/dev/null || echo "$py"
    done
}

# make_venv PYTHON DIR PACKAGE...: a virtual environment with the packages installed.
make_venv() {
    local python=$1 dir=$2; shift 2
    if [ ! -x "$dir/bin/python" ]; then
        if ! "$python" -m venv "$dir" 2>/dev/null; then
            rm -rf "$dir"
            apt_install python3-venv
            "$python" -m venv "$dir"
        fi
    fi
    "$dir/bin/python" -m pip install -q --disable-pip-version-check --upgrade "$@"
}

# test_requirements: what the suite needs beside the module, one requirement a
# line: the test extra of pyproject.toml, the one list every step installs.
test_requirements() {
    "$(base_python)" scripts/test_requirements.py
}

# make_test_venv PYTHON DIR [PACKAGE...]: a virtual environment with pip, the
# suite's packages and any others named.
make_test_venv() {
    local python=$1 dir=$2 requirements; shift 2
    mapfile -t requirements < <(test_requirements) && [ ${#requirements[@]} -gt 0 ] || return 1
    make_venv "$python" "$dir" pip "${requirements[@]}" "$@"
}

# The environment of every run of the suite in the test command: a test whose
# package (the test extra) is missing fails instead of skipping; and what
# LibreOffice and epubcheck make of the same files is kept for the run's other
# suites (tests/office.py), in a folder emptied as the run starts.
export_suite_env() {
    export VANTREL_REQUIRE_PACKAGES=1
    export VANTREL_TOOL_CACHE=$PWD/build/tool-cache
    rm -rf "$VANTREL_TOOL_CACHE"
}

has_gtest() {
    [ -f /usr/include/gtest/gtest.h ] || [ -f /usr/local/include/gtest/gtest.h ]
}

# Whether clang can link a libFuzzer target; the runtime is a package of its own.
links_fuzzers() {
    command -v clang++ >/dev/null &&
        echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' |
        clang++ -x c++ -fsanitize=fuzzer,address,undefined - -o /dev/null 2>/dev/null
}

# cmake_preset TOOLS PRESET [ARG...]: configures the build tree of a preset of
# CMakePresets.json with CMake and Ninja from the virtual environment TOOLS.
# The presets state every cache variable; the generator comes from
# CMAKE_GENERATOR (default Ninja), which a tree already configured keeps.
cmake_preset() {
    local tools=$PWD/$1/bin; shift
    PATH="$tools:$PATH" CMAKE_GENERATOR=${CMAKE_GENERATOR:-Ninja} "$tools/cmake" --preset "$@" >/dev/null
}

ensure_compiler() {
    command -v g++ >/dev/null || command -v c++ >/dev/null || apt_install g++
}

# Builds the one cp39-abi3 wheel into $WHEELHOUSE and prints its path.
build_wheel() {
    local build_env=$VENVS/build
    make_venv "$(base_python)" "$build_env" "${BUILD_TOOLS[@]}" >&2
    rm -rf "$WHEELHOUSE"
    PATH="$PWD/$build_env/bin:$PATH" "$build_env/bin/python" -m pip wheel -q --no-deps \
        --no-build-isolation -w "$WHEELHOUSE" -C cmake.define.VANTREL_WERROR=ON . >&2
    ls "$WHEELHOUSE"/vantrel-*-cp39-abi3-*.whl
}

# build_dist DIR: the sdist, and the abi3 wheel built from the sdist alone, into
# DIR, as a user's python -m build makes them (isolated build environments),
# with warnings as errors as in the release builds. The test command builds
# them once: its suites install that wheel, and scripts/check-dist.sh checks
# both files.
build_dist() {
    local dir=$1 tools=$VENVS/dist-tools
    make_venv "$(base_python)" "$tools" pip build >&2
    rm -rf "$dir"
    mkdir -p "$dir"
    if ! "$tools/bin/python" -m build -C cmake.define.VANTREL_WERROR=ON --outdir "$dir" . \
        >"$dir.build.log" 2>&1; then
        tail -n 40 "$dir.build.log" >&2
        echo "python -m build failed (whole log in $dir.build.log)" >&2
        return 1
    fi
    ls "$dir"/vantrel-*-cp39-abi3-*.whl
}

# Builds the same wheel with AddressSanitizer and UndefinedBehaviorSanitizer (a
# debug build, assertions on, symbols kept) into $WHEELHOUSE-sanitized and
# prints its path. Importing it needs the ASan runtime preloaded (asan_env).
build_sanitized_wheel() {
    local build_env=$VENVS/build out=$WHEELHOUSE-sanitized
    rm -rf "$out"
    PATH="$PWD/$build_env/bin:$PATH" "$build_env/bin/python" -m pip wheel -q --no-deps \
        --no-build-isolation -w "$out" -C cmake.build-type=Debug \
        -C cmake.define.VANTREL_SANITIZE=ON -C cmake.define.VANTREL_WERROR=ON \
        -C install.strip=false \
        -C build-dir=build/sanitized-wheel . >&2
    ls "$out"/vantrel-*-cp39-abi3-*.whl
}

# The environment for an interpreter that loads the sanitized module: the ASan
# runtime of the compiler that built it goes first, and Python's own allocator
# steps aside so that ASan sees every object's bounds. The C++ runtime is
# preloaded after it: ASan's __cxa_throw interceptor looks for the real one when
# the process starts, and the interpreter does not link libstdc++ itself.
asan_env() {
    local asan cxx
    asan=$(readlink -f "$(g++ -print-file-name=libasan.so)")
    cxx=$(readlink -f "$(g++ -print-file-name=libstdc++.so)")
    echo "LD_PRELOAD=$asan:$cxx" PYTHONMALLOC=malloc \
        ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
}

# The independent tools the interop tests use: ZIP tools, LibreOffice headless
# (Writer, Calc, Impress) and epubcheck. The whole suite needs every one and
# fails when one cannot be installed; in local mode each one missing is named,
# and its tests skip (outside local mode scripts/test.sh sets
# VANTREL_REQUIRE_TOOLS, which makes a missing tool fail its tests too).
ensure_interop_tools() {
    local tool package missing=()
    for tool in zip:zip unzip:unzip bsdtar:libarchive-tools javac:default-jdk-headless \
        soffice:libreoffice-writer-nogui epubcheck:epubcheck mkfs.xfs:xfsprogs mkfs.btrfs:btrfs-progs; do
        command -v "${tool%%:*}" >/dev/null || missing+=("${tool#*:}")
    done
    # One soffice serves the three; each application is a package of its own.
    if command -v soffice >/dev/null; then
        for package in libreoffice-calc-nogui libreoffice-impress-nogui; do
            dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
        done
    else
        missing+=(libreoffice-calc-nogui libreoffice-impress-nogui)
    fi
    local sevenzip=
    command -v 7z >/dev/null || command -v 7zz >/dev/null || command -v 7za >/dev/null || sevenzip=7-Zip
    [ ${#missing[@]} -gt 0 ] || [ -n "$sevenzip" ] || return 0
    if [ -n "${VANTREL_LOCAL:-}" ]; then
        echo "local mode: ${missing[*]} $sevenzip not installed: their interop tests skip" >&2
        return 0
    fi
    if [ ${#missing[@]} -gt 0 ] && ! apt_install "${missing[@]}"; then
        echo "could not install ${missing[*]}, which the whole suite needs" >&2
        return 1
    fi
    if [ -n "$sevenzip" ] && ! apt_install 7zip && ! apt_install p7zip-full; then
        echo "could not install 7-Zip, which the whole suite needs" >&2
        return 1
    fi
}

# Steps. A script that runs named steps calls steps_begin once; from then on
# every step's outcome is noted, and whenever the script exits (the end, a
# failure under set -e, a signal) one trap kills what still runs beside it,
# runs the clean-ups asked for with at_exit, releases the locks taken with
# hold_lock, prints one summary and exits non-zero if any step failed.
step_names=() step_outcomes=() step_seconds=()
beside_names=() beside_pids=() beside_logs=()
exit_hooks=() held_locks=()
steps_title=

# steps_begin TITLE: installs the trap; TITLE heads the summary.
steps_begin() {
    steps_title=$1
    step_times=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-steps.XXXXXX")
    trap finish_steps EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM HUP
}

# note_step NAME OUTCOME [SECONDS]: OUTCOME is "ok", "FAILED" or "skipped: WHY";
# SECONDS, how long the step took.
note_step() {
    step_names+=("$1") step_outcomes+=("$2") step_seconds+=("${3:-}")
}

# skip_step NAME WHY: notes and says that a step did not run, and why.
skip_step() {
    say "$1: skipped, $2"
    note_step "$1" "skipped: $2"
}

# at_exit COMMAND: run by the trap once the steps beside have been stopped.
at_exit() {
    [ -n "$steps_title" ] || steps_begin "$(basename "$0")"
    exit_hooks+=("$1")
}

# hold_lock FILE SECONDS: waits up to SECONDS for the lock on FILE, then holds
# it until the script exits, including in the commands the script starts:
# the trap releases it even if one of those outlives the script.
hold_lock() {
    local fd
    [ -n "$steps_title" ] || steps_begin "$(basename "$0")"
    exec {fd}>"$1"
    flock -w "$2" "$fd" || { exec {fd}>&-; return 1; }
    held_locks+=("$fd")
}

# start_job LOG COMMAND...: COMMAND in the background, in a process group of its
# own so that the trap can stop it together with everything it starts; output
# to LOG, or to this script's output when LOG is empty. Sets job_pid.
start_job() {
    local log=$1; shift
    set -m
    (
        # A trap rather than "|| status=$?", which would switch off set -e in COMMAND.
        SECONDS=0
        trap 'echo "-- took ${SECONDS}s"; [ -z "${step_times:-}" ] || { printf %s "$SECONDS" >"$step_times/$BASHPID"; note_cpu "$step_times/$BASHPID"; }' EXIT
        if [ -n "$log" ]; then exec >"$log" 2>&1; fi
        "$@"
    ) &
    job_pid=$!
    set +m
}

# note_cpu FILE: appends to FILE the processor time, user and system, of the
# processes this shell has waited for; on a machine of few cores it is what a
# step costs. `times` runs in this shell: in a pipe or $(...) it would count
# the children of a fork, which has none.
note_cpu() {
    times >"$1.times"
    awk 'NR == 2 {
        total = 0
        for (i = 1; i <= 2; i++) { split($i, part, /[ms]/); total += part[1] * 60 + part[2] }
        printf " %d", total
    }' "$1.times" >>"$1"
    rm -f "$1.times"
}

# step NAME COMMAND...: runs COMMAND now, under its own heading, notes whether it
# passed, and goes on either way.
step() {
    local name=$1; shift
    say "$name"
    start_job "" "$@"
    beside_names+=("$name") beside_pids+=("$job_pid") beside_logs+=("")
    wait_for "" "$name"
}

# run_beside NAME COMMAND...: starts COMMAND in the background, its output and
# how long it took in $BESIDE_LOGS/NAME.log (default build/logs; a slash in NAME
# becomes a dash). wait_for or wait_all collects it.
run_beside() {
    local name=$1 log=${BESIDE_LOGS:-build/logs}/${1//\//-}.log; shift
    mkdir -p "$(dirname "$log")"
    start_job "$log" "$@"
    beside_names+=("$name") beside_pids+=("$job_pid") beside_logs+=("$log")
}

# wait_for REPORT NAME...: waits for the named commands that step or run_beside
# started, in the order given, and notes each outcome. REPORT NAME STATUS LOG,
# if given, shows it (show_log prints the log).
wait_for() {
    local report=$1 name i status; shift
    for name in "$@"; do
        for i in "${!beside_names[@]}"; do
            [ "${beside_names[$i]}" = "$name" ] || continue
            status=0
            wait "${beside_pids[$i]}" || status=$?
            [ -z "$report" ] || "$report" "$name" "$status" "${beside_logs[$i]}"
            note_step "$name" "$([ "$status" -eq 0 ] && echo ok || echo FAILED)" \
                "$(cat "$step_times/${beside_pids[$i]}" 2>/dev/null)"
            unset "beside_names[$i]" "beside_pids[$i]" "beside_logs[$i]"
        done
    done
}

# wait_all [REPORT]: wait_for every command still running beside, in the order started.
wait_all() {
    wait_for "${1:-show_log}" "${beside_names[@]}"
}

show_log() {
    say "$1"
    cat "$3"
}

# group_alive PGID: whether a process of the group is still running (a zombie,
# waiting to be reaped, is not).
group_alive() {
    ps -eo pgid=,stat= | awk -v group="$1" '$1 == group && $2 !~ /^Z/ { found = 1 } END { exit !found }'
}

# stop_group PID: TERM to the process group PID leads, ten seconds to finish (a
# script's own trap then stops what it started), then KILL.
stop_group() {
    local tries
    kill -TERM -- "-$1" 2>/dev/null || return 0
    for tries in $(seq 100); do
        group_alive "$1" || return 0
        sleep 0.1
    done
    kill -KILL -- "-$1" 2>/dev/null || true
}

# duration "SECONDS [CPU_SECONDS]": "  in 12m03s, 20m11s of CPU", or nothing.
duration() {
    local wall cpu
    read -r wall cpu <<<"$1"
    [ -z "$wall" ] || printf '  in %dm%02ds' $((wall / 60)) $((wall % 60))
    [ -z "$cpu" ] || printf ', %dm%02ds of CPU' $((cpu / 60)) $((cpu % 60))
}

finish_steps() {
    local status=$? i hook fd failed=() width=0 stopped_in=${heading:-the set-up}
    trap - EXIT INT TERM HUP
    set +e
    for i in "${!beside_pids[@]}"; do
        stop_group "${beside_pids[$i]}"
        wait "${beside_pids[$i]}" 2>/dev/null
        note_step "${beside_names[$i]}" "stopped: still running when the script exited"
    done
    for hook in "${exit_hooks[@]}"; do eval "$hook"; done
    for fd in "${held_locks[@]}"; do flock -u "$fd"; exec {fd}>&-; done
    [ -z "${step_times:-}" ] || rm -rf "$step_times"
    for i in "${!step_names[@]}"; do [ ${#step_names[$i]} -le "$width" ] || width=${#step_names[$i]}; done
    say "summary: $steps_title"
    for i in "${!step_names[@]}"; do
        printf '  %-*s  %s%s\n' "$width" "${step_names[$i]}" "${step_outcomes[$i]}" \
            "$(duration "${step_seconds[$i]}")"
        case "${step_outcomes[$i]}" in FAILED | stopped:*) failed+=("${step_names[$i]}") ;; esac
    done
    if [ "$status" -ne 0 ]; then
        echo "  stopped early, exit status $status, in: $stopped_in"
    fi
    if [ ${#failed[@]} -gt 0 ]; then
        echo "FAILED: ${failed[*]}"
    elif [ "$status" -eq 0 ]; then
        echo "all passed"
    fi
    [ ${#failed[@]} -eq 0 ] || [ "$status" -ne 0 ] || status=1
    exit "$status"
}
