# Debian chroots for the test command's runs on other CPython versions and
# architectures; sourced after scripts/lib.sh, not run. A chroot is made once
# with debootstrap (its default mirror) and reused while its package list stays
# the same. Making one needs root, the network and Debian's debootstrap: where
# any is missing, the caller fails and says why.
#
# The chroots live outside the checkout: building the sdist walks the whole
# source tree, build/ included, and must not wander through a chroot's /proc.
# One run at a time uses a chroot (a lock beside it), so checkouts share them.

CHROOTS=${VANTREL_CHROOTS:-${XDG_CACHE_HOME:-$HOME/.cache}/vantrel/chroots}

# The chroot's processes see only this environment, plus the host's pip settings.
chroot_env=(env -i HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin)

# in_chroot DIR COMMAND...: runs COMMAND inside the chroot at DIR.
in_chroot() {
    local dir=$1 pip_settings=(); shift
    mapfile -t pip_settings < <(env | grep -E '^PIP_[A-Z_]+=' || true)
    chroot "$dir" "${chroot_env[@]}" "${pip_settings[@]}" "$@"
}

# mount_chroot_fs DIR: mounts /proc (the JVM and pip need it) and the host's
# /dev/pts (pseudo-terminals) inside the chroot until the calling script exits,
# however it exits (at_exit, scripts/lib.sh).
mount_chroot_fs() {
    local dir=$1
    [ ${#chroot_mounts[@]} -gt 0 ] || at_exit unmount_chroots
    mountpoint -q "$dir/proc" || mount -t proc proc "$dir/proc"
    chroot_mounts+=("$dir/proc")
    mkdir -p "$dir/dev/pts"
    mountpoint -q "$dir/dev/pts" || mount --bind /dev/pts "$dir/dev/pts"
    chroot_mounts+=("$dir/dev/pts")
}

chroot_mounts=()
unmount_chroots() {
    local i
    for ((i = ${#chroot_mounts[@]} - 1; i >= 0; i--)); do
        # A process left behind by a killed step keeps a mount busy: detach it lazily.
        umount "${chroot_mounts[$i]}" 2>/dev/null || umount -l "${chroot_mounts[$i]}" 2>/dev/null || true
    done
    chroot_mounts=()
}

# can_make_chroots: whether this machine can make chroots; if not, says why.
can_make_chroots() {
    if [ "$(id -u)" -ne 0 ]; then
        echo "making a Debian chroot needs root (debootstrap, chroot, mount); this is $(id -un)" >&2
        return 1
    fi
    command -v debootstrap >/dev/null || apt_install debootstrap || {
        echo "debootstrap is missing and could not be installed" >&2; return 1; }
}

# ensure_chroot_tools: debootstrap and qemu-user-static on the host, installed
# before the steps that need them start side by side. A failure here shows
# later, in those steps.
ensure_chroot_tools() {
    command -v debootstrap >/dev/null || apt_install debootstrap || true
    [ -f /usr/lib/binfmt.d/qemu-aarch64.conf ] || apt_install qemu-user-static || true
}

# copy_host_settings DIR: what pip needs to reach the package index as it does
# on the host (CA bundle, pip configuration). Copied after the packages are
# installed: the ca-certificates package writes a bundle of its own.
copy_host_settings() {
    local dir=${1:?} path
    for path in /etc/ssl/certs/ca-certificates.crt /etc/pip.conf /etc/xdg/pip \
        "$HOME/.config/pip" "${PIP_CERT:-}" "${PIP_CONFIG_FILE:-}"; do
        [ -n "$path" ] && [ -e "$path" ] || continue
        local target=$dir$path
        [ "${path#"$HOME"/}" != "$path" ] && target=$dir/root/${path#"$HOME"/}
        mkdir -p "$(dirname "$target")"
        rm -rf "$target"
        cp -rL "$path" "$target"
    done
}

# make_chroot DIR SUITE ARCH PACKAGE...: a Debian SUITE for ARCH at DIR with the
# packages installed and /proc mounted; reused when it already has them.
make_chroot() {
    local dir=${1:?} suite=$2 arch=$3; shift 3
    local wanted="$suite $arch $*"
    can_make_chroots || return 1
    mkdir -p "$(dirname "$dir")"
    hold_lock "$dir.lock" 3600 || { echo "$dir is still in use after an hour" >&2; return 1; }
    if [ ! -f "$dir/.debootstrapped" ]; then
        umount -l "$dir/dev/pts" 2>/dev/null || true
        umount -l "$dir/proc" 2>/dev/null || true
        rm -rf "$dir"
        mkdir -p "$dir"
        say "debootstrap $suite ($arch) into $dir"
        if ! debootstrap --arch="$arch" --variant=minbase "$suite" "$dir" >"$dir.debootstrap.log" 2>&1; then
            tail -n 20 "$dir.debootstrap.log"
            echo "could not make the $suite ($arch) chroot: debootstrap failed (network? log $dir.debootstrap.log)" >&2
            return 1
        fi
        touch "$dir/.debootstrapped"
    fi
    rm -f "$dir/etc/resolv.conf"
    cp -L /etc/resolv.conf "$dir/etc/resolv.conf"
    mount_chroot_fs "$dir"
    if [ "$(cat "$dir/.packages" 2>/dev/null)" != "$wanted" ]; then
        say "installing into the $suite ($arch) chroot: $*"
        # A snapshot of the unstable suite may be served past its Release file's Valid-Until.
        in_chroot "$dir" apt-get -qq -o Acquire::Check-Valid-Until=false update || {
            echo "apt-get update failed inside the $suite chroot (network?)" >&2; return 1; }
        in_chroot "$dir" apt-get install -y -qq --no-install-recommends "$@" >/dev/null || {
            echo "could not install into the $suite chroot: $*" >&2; return 1; }
        echo "$wanted" >"$dir/.packages"
    fi
    copy_host_settings "$dir"
}

# make_unpacked_chroot DIR SUITE ARCH PACKAGE...: a Debian SUITE for another
# ARCH at DIR, run through the emulator, with the packages and what they need
# unpacked but never configured: debootstrap's first stage fetches and unpacks
# the base and fetches the rest, which is unpacked here by the host's dpkg-deb.
# Its second stage would configure every package under emulation, which took
# ten minutes of two cores, longer than all the rest that runs there; what the
# tests need of a configured system is made by hand: the users and groups of
# base-passwd, the dynamic linker's cache and, from the host, the CA bundle
# (copy_host_settings). Reused while the package list stays the same.
make_unpacked_chroot() {
    local dir=${1:?} suite=$2 arch=$3; shift 3
    local wanted="unpacked $suite $arch $*" deb packages
    can_make_chroots || return 1
    mkdir -p "$(dirname "$dir")"
    hold_lock "$dir.lock" 3600 || { echo "$dir is still in use after an hour" >&2; return 1; }
    if [ "$(cat "$dir/.packages" 2>/dev/null)" != "$wanted" ]; then
        umount -l "$dir/dev/pts" 2>/dev/null || true
        umount -l "$dir/proc" 2>/dev/null || true
        rm -rf "$dir"
        mkdir -p "$dir"
        say "debootstrap --foreign $suite ($arch) into $dir, and unpacking: $*"
        packages=$(IFS=,; echo "$*")
        if ! debootstrap --foreign --arch="$arch" --variant=minbase --include="$packages" \
            "$suite" "$dir" >"$dir.debootstrap.log" 2>&1; then
            tail -n 20 "$dir.debootstrap.log"
            echo "could not make the $suite ($arch) chroot: debootstrap failed (network? log $dir.debootstrap.log)" >&2
            return 1
        fi
        for deb in "$dir"/var/cache/apt/archives/*.deb; do
            dpkg-deb -x "$deb" "$dir" || { echo "could not unpack $deb" >&2; return 1; }
        done
        rm -f "$dir"/var/cache/apt/archives/*.deb
        cp "$dir/usr/share/base-passwd/passwd.master" "$dir/etc/passwd"
        cp "$dir/usr/share/base-passwd/group.master" "$dir/etc/group"
        chroot "$dir" /sbin/ldconfig
        echo "$wanted" >"$dir/.packages"
    fi
    rm -f "$dir/etc/resolv.conf"
    cp -L /etc/resolv.conf "$dir/etc/resolv.conf"
    mount_chroot_fs "$dir"
    copy_host_settings "$dir"
}

# copy_source DIR: the checkout's files (tracked and new, not ignored) at DIR/src.
# A tracked file deleted in the work tree is left out; any other file that
# cannot be copied fails the step.
copy_source() {
    local dir=${1:?} path
    rm -rf "$dir/src"
    mkdir -p "$dir/src"
    git ls-files -z --cached --others --exclude-standard --deduplicate |
        while IFS= read -r -d '' path; do
            if [ -e "$path" ] || [ -L "$path" ]; then printf '%s\0' "$path"; fi
        done | tar --null -T - -cf - | tar -xf - -C "$dir/src"
}
