# Shared set-up for the demo and test commands; sourced, not run.
# Everything goes under build/ and .venv/ in the checkout.

VENVS=.venv
WHEELHOUSE=build/wheelhouse
# What builds the module and the engine tests; pyproject.toml asks for the same.
BUILD_TOOLS=(pip "scikit-build-core>=0.11" "cmake>=3.26" ninja)

# The time since the script started goes beside each heading.
say() { printf '\n== %s  [%dm%02ds]\n' "$*" $((SECONDS / 60)) $((SECONDS % 60)); }

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; elif command -v sudo >/dev/null; then sudo "$@"; else
        echo "need root to run: $*" >&2; return 1
    fi
}

# apt-get, one at a time: steps that run side by side may install at once.
apt_get() {
    as_root flock "${TMPDIR:-/tmp}/vantrel-apt.lock" apt-get -o DPkg::Lock::Timeout=600 "$@"
}

apt_updated=
apt_install() {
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

# The independent ZIP tools the interop tests use; each one that cannot be
# installed is reported, and its tests skip.
ensure_interop_tools() {
    local tool package
    for tool in zip:zip unzip:unzip bsdtar:libarchive-tools javac:default-jdk-headless; do
        command -v "${tool%%:*}" >/dev/null && continue
        package=${tool#*:}
        apt_install "$package" || echo "could not install $package: its interop tests will skip" >&2
    done
    if ! command -v 7z >/dev/null && ! command -v 7zz >/dev/null && ! command -v 7za >/dev/null; then
        apt_install 7zip || apt_install p7zip-full ||
            echo "could not install 7-Zip: its interop tests will skip" >&2
    fi
}

# run_beside NAME COMMAND...: starts COMMAND in the background, its output and
# how long it took in $BESIDE_LOGS/NAME.log (default build/logs). wait_all
# collects it.
beside_names=() beside_pids=() beside_logs=()
run_beside() {
    local name=$1 log=${BESIDE_LOGS:-build/logs}/$1.log; shift
    mkdir -p "$(dirname "$log")"
    (
        # A trap rather than "|| status=$?", which would switch off set -e in COMMAND.
        SECONDS=0
        trap 'echo "-- took ${SECONDS}s"' EXIT
        "$@"
    ) >"$log" 2>&1 &
    beside_names+=("$name") beside_pids+=($!) beside_logs+=("$log")
}

# wait_for REPORT NAME...: waits for the named commands that run_beside started,
# in the order given; adds the name of each that failed to the caller's failed
# array. REPORT NAME STATUS LOG shows each outcome (show_log prints the log).
wait_for() {
    local report=$1 name i status; shift
    for name in "$@"; do
        for i in "${!beside_names[@]}"; do
            [ "${beside_names[$i]}" = "$name" ] || continue
            status=0
            wait "${beside_pids[$i]}" || status=$?
            "$report" "$name" "$status" "${beside_logs[$i]}"
            [ "$status" -eq 0 ] || failed+=("$name")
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
