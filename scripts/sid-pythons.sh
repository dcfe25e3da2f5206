#!/usr/bin/env bash
# The Python suite on CPython 3.14 and 3.15, which Debian's unstable suite ships,
# in a chroot ($CHROOTS/sid), against the abi3 wheel built on the host:
#
#     bash scripts/sid-pythons.sh WHEEL
#
# Needs root and the network the first time (about 250 MB of packages, 1.5 GB
# on disk with the JDK of the interop tests). Exits non-zero if anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
. scripts/chroot.sh

wheel=${1:?usage: bash scripts/sid-pythons.sh WHEEL}
steps_begin "CPython 3.14 and 3.15 in the sid chroot"
versions=(3.14 3.15)
root=$CHROOTS/sid
# What the tests run beside the module: the interop readers, nm and readelf.
packages=(ca-certificates binutils zip unzip 7zip libarchive-tools default-jdk-headless)
for version in "${versions[@]}"; do packages+=("python$version" "python$version-venv"); done

make_chroot "$root" sid amd64 "${packages[@]}"
copy_source "$root"
cp "$wheel" "$root/src/"

# suite VERSION: the suite on one interpreter, in a virtual environment kept in the chroot.
suite() {
    in_chroot "$root" bash -euc '
        python=python$1 env=/venvs/py$1
        "$python" --version
        [ -x "$env/bin/python" ] || "$python" -m venv "$env"
        "$env/bin/python" -m pip install -q --upgrade pip pytest hypothesis
        "$env/bin/python" -m pip install -q --force-reinstall --no-deps "/src/$2"
        cd /src/tests
        "$env/bin/python" -m pytest -q -p no:cacheprovider --basetemp="/tmp/pytest$1"
    ' suite "$1" "$(basename "$wheel")"
}

for version in "${versions[@]}"; do
    BESIDE_LOGS=build/logs/sid run_beside "python$version" suite "$version"
done
wait_all
