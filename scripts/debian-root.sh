#!/usr/bin/env bash
# Builds and tests Brisvel on another Debian release than the machine's own, in a root made with debootstrap
# from the same Debian registry the machine's apt sources name. The root lives outside the checkout and is
# reused while the machine keeps it.
#
#   scripts/debian-root.sh make NAME       make the root NAME unless it exists (trixie: Debian 13;
#                                          bookworm-backports: Debian 12 with PipeWire and WirePlumber
#                                          from bookworm-backports)
#   scripts/debian-root.sh run NAME CMD... copy this checkout (its tracked and untracked files, not build/)
#                                          into the root and run CMD there as root, in the copy
#   scripts/debian-root.sh shell NAME      an interactive shell in the root, in the copy
#
# Each checkout has a copy of its own in the root (/src/<folder name>-<hash of its path>), with its own build/,
# so worktrees can build and test side by side.
#
# Every run has a mount and PID namespace of its own: the root's /proc, /sys, /dev and /tmp mounts, and every
# process started inside (PipeWire sessions a failed test left behind included), end with it, whatever the
# exit. The roots are in $BRISVEL_ROOTS_DIR (default /var/cache/brisvel-roots).
set -euo pipefail
cd "$(dirname "$0")/.."
roots_dir="${BRISVEL_ROOTS_DIR:-/var/cache/brisvel-roots}"

usage() {
    echo "usage: $0 make NAME | run NAME CMD... | shell NAME   (NAME: trixie or bookworm-backports)" >&2
    exit 2
}

# The first Debian archive URI of the machine's own apt sources (deb822 .sources files or sources.list).
debian_mirror() {
    local uri
    uri=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null |
        awk 'tolower($1) == "uris:" && $2 !~ /security/ { print $2; exit }')
    if [[ -z "$uri" ]]; then
        uri=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
            awk '$1 == "deb" && $0 !~ /security/ { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { print $i; exit } }')
    fi
    [[ -n "$uri" ]] || { echo "debian-root: no Debian archive in the machine's apt sources" >&2; return 1; }
    echo "$uri"
}

suite_of() {
    case "$1" in
    trixie) echo trixie ;;
    bookworm-backports) echo bookworm ;;
    *) usage ;;
    esac
}

ensure_host_tools() {
    command -v debootstrap >/dev/null && return 0
    local as_root=()
    [[ $(id -u) -eq 0 ]] || as_root=(sudo)
    "${as_root[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends debootstrap
}

make_root() {
    local name="$1" suite mirror root="$roots_dir/$1"
    suite=$(suite_of "$name")
    if [[ -f "$root/.brisvel-root" ]]; then
        echo "debian-root: $name reused ($root)"
        return 0
    fi
    mkdir -p "$roots_dir"
    # One maker at a time per root: a second waits, then finds the root made.
    exec 8>"$roots_dir/$name.lock"
    flock 8
    if [[ -f "$root/.brisvel-root" ]]; then
        echo "debian-root: $name reused ($root)"
        return 0
    fi
    ensure_host_tools
    mirror=$(debian_mirror)
    rm -rf "$root.wip"
    echo "debian-root: making $name with debootstrap (minbase $suite)"
    debootstrap --variant=minbase "$suite" "$root.wip" "$mirror" >"$roots_dir/$name.debootstrap.log" 2>&1 || {
        tail -20 "$roots_dir/$name.debootstrap.log" >&2
        return 1
    }
    local components="main"
    echo "deb $mirror $suite $components" >"$root.wip/etc/apt/sources.list"
    if [[ "$name" == bookworm-backports ]]; then
        echo "deb $mirror bookworm-backports $components" >>"$root.wip/etc/apt/sources.list"
        # The audio stack alone comes from backports; Qt, GCC and the rest stay Debian 12's.
        cat >"$root.wip/etc/apt/preferences.d/50-audio-stack-from-backports" <<'EOF'
Package: pipewire* libpipewire* libspa* gstreamer1.0-pipewire* wireplumber* libwireplumber* gir1.2-wp*
Pin: release n=bookworm-backports
Pin-Priority: 990
EOF
    fi
    # No man pages or documentation in a build root: they only cost time and disk.
    cat >"$root.wip/etc/dpkg/dpkg.cfg.d/01-brisvel-nodoc" <<'EOF'
path-exclude /usr/share/man/*
path-exclude /usr/share/doc/*
path-include /usr/share/doc/*/copyright
EOF
    touch "$root.wip/.brisvel-root"
    mv "$root.wip" "$root"
    echo "debian-root: $name made ($root)"
}

# Copies the checkout's files (tracked and untracked, not ignored, so not build/) into the root, keeping the
# root's own build/ for the next run.
copy_checkout() {
    local dst="$1"
    mkdir -p "$dst"
    find "$dst" -mindepth 1 -maxdepth 1 ! -name build -exec rm -rf {} +
    git ls-files -z --cached --others --exclude-standard | while IFS= read -r -d '' f; do
        [[ -e "$f" ]] && printf '%s\0' "$f"
    done | tar --null -T - -cf - | tar -C "$dst" -xf -
}

run_in_root() {
    local name="$1" root="$roots_dir/$1"
    shift
    [[ -f "$root/.brisvel-root" ]] || make_root "$name"
    local copy
    copy="/src/$(basename "$PWD")-$(printf '%s' "$PWD" | md5sum | cut -c1-8)"
    copy_checkout "$root$copy"
    cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
    local inner
    # shellcheck disable=SC2016
    inner='set -e
        root="$1"; copy="$2"; shift 2
        mount -t proc proc "$root/proc"
        mount -t sysfs sysfs "$root/sys"
        mount --rbind /dev "$root/dev"
        mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
        mkdir -p "$root/run"; mount -t tmpfs -o mode=755 tmpfs "$root/run"
        exec chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM="${TERM:-dumb}" CI="${CI:-}" \
            PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
            /bin/bash -c "cd \"\$0\" && \"\$@\"" "$copy" "$@"'
    unshare --mount --pid --fork --kill-child --propagation private bash -c "$inner" bash "$root" "$copy" "$@"
}

case "${1:-}" in
make) [[ $# -eq 2 ]] || usage; make_root "$2" ;;
run) [[ $# -ge 3 ]] || usage; name="$2"; shift 2; run_in_root "$name" "$@" ;;
shell) [[ $# -eq 2 ]] || usage; run_in_root "$2" bash -i ;;
*) usage ;;
esac
