#!/usr/bin/env bash
# The Python suite on CPython 3.14 and 3.15, which Debian's unstable suite ships,
# in a chroot ($CHROOTS/sid), against the abi3 wheel built on the host: the
# whole suite on 3.15, the newest, and its smoke set (pytest --smoke) on 3.14;
# --whole runs the whole suite on both, as before a release:
#
#     bash scripts/sid-pythons.sh WHEEL [--whole]
#
# Needs root and the network the first time (about 250 MB of packages, 1.5 GB
# on disk with the JDK of the interop tests). Exits non-zero if anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
. scripts/chroot.sh

wheel=${1:?usage: bash scripts/sid-pythons.sh WHEEL [--whole]}
smoke=--smoke
case "${2:-}" in
    "") ;;
    --whole) smoke= ;;
    *) echo "usage: bash scripts/sid-pythons.sh WHEEL [--whole]" >&2; exit 2 ;;
esac
steps_begin "CPython 3.14 and 3.15 in the sid chroot"
versions=(3.14 3.15)
root=$CHROOTS/sid
# What the tests run beside the module: the interop readers, nm and readelf.
packages=(ca-certificates binutils zip unzip 7zip libarchive-tools default-jdk-headless)
for version in "${versions[@]}"; do packages+=("python$version" "python$version-venv"); done

make_chroot "$root" sid amd64 "${packages[@]}"
copy_source "$root"
cp "$wheel" "$root/src/"

# suite VERSION [--smoke]: the suite on one interpreter, in a virtual
# environment kept in the chroot.
suite() {
    in_chroot "$root" bash -euc '
        python=python$1 env=/venvs/py$1
        "$python" --version
        [ -x "$env/bin/python" ] || "$python" -m venv "$env"
        "$python" /src/scripts/test_requirements.py /src/pyproject.toml >"$env/test-requirements.txt"
        "$env/bin/python" -m pip install -q --upgrade pip -r "$env/test-requirements.txt"
        "$env/bin/python" -m pip install -q --force-reinstall --no-deps "/src/$2"
        cd /src/tests
        VANTREL_REQUIRE_PACKAGES=1 "$env/bin/python" -m pytest -q -p no:cacheprovider \
            --basetemp="/tmp/pytest$1" $3
    ' suite "$1" "$(basename "$wheel")" "${2:-}"
}

BESIDE_LOGS=build/logs/sid run_beside python3.15 suite 3.15
BESIDE_LOGS=build/logs/sid run_beside "python3.14${smoke:+ (smoke set)}" suite 3.14 $smoke
wait_all
