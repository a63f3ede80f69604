#!/usr/bin/env bash
# Runs a command of the project in a fresh Debian 13 root made with
# debootstrap, with a clone of the checkout's committed state alone in it:
#
#   bash scripts/test-debian13.sh [--cache DIR] [--suite NAME] [--keep] [-- COMMAND...]
#
# COMMAND is run by bash in the clone's folder inside the root
# ("bash scripts/test.sh" unless given), so it installs what it needs itself,
# as on a new machine. The root is made in a folder of its own below
# FS_ROOT_PARENT (the checkout's build/ unless set), with /proc, /sys and
# /dev (with /dev/pts and /dev/shm) bound into it; when the script ends, also
# after a failure or an interruption, the processes left in the root are
# ended, everything is unmounted and the root is removed (--keep leaves the
# unmounted root in place, to look into).
#
#   --cache DIR   keeps the base root made by debootstrap as a tarball in DIR
#                 and the packages apt downloads in DIR/apt-archives-SUITE, and
#                 reuses both on the next run
#   --suite NAME  the release ("trixie" unless given; "bookworm" makes a
#                 fresh Debian 12 root the same way)
#
# The packages come from the mirror named by FS_DEBIAN_MIRROR, else from the
# first Debian mirror in this machine's apt sources. FS_JOBS, FS_SANITIZER_PARTS
# and FS_FUZZ_SECONDS are passed into the root. Needs root (through sudo
# when not root), debootstrap and chroot; the exit status is the command's.
set -uo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"

suite=trixie
cache=""
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --cache) cache="$2"; shift 2 ;;
    --suite) suite="$2"; shift 2 ;;
    --keep) keep=1; shift ;;
    --) shift; break ;;
    *) echo "test-debian13: unknown argument: $1" >&2; exit 2 ;;
  esac
done
[ $# -gt 0 ] || set -- bash scripts/test.sh

say() { echo "test-debian13: $*" >&2; }
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null 2>&1 || { say "needs root or sudo (debootstrap, mount, chroot)"; exit 2; }
  exec sudo --preserve-env=FS_JOBS,FS_SANITIZER_PARTS,FS_FUZZ_SECONDS,FS_DEBIAN_MIRROR,FS_ROOT_PARENT \
    bash "$0" ${cache:+--cache "$cache"} --suite "$suite" $([ "$keep" -eq 1 ] && echo --keep) -- "$@"
fi
command -v debootstrap >/dev/null 2>&1 || { say "needs debootstrap (Debian package debootstrap)"; exit 2; }

# The first mirror of the Debian archive in the apt sources (deb822 and
# one-line forms), leaving out the security archive.
host_mirror() {
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && sed -n 's/^URIs:[[:space:]]*//p' "$f"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] && sed -n 's/^deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\{0,1\}\([^[:space:]]*\).*/\2/p' "$f"
  done
}
mirror="${FS_DEBIAN_MIRROR:-$(host_mirror | tr ' ' '\n' | grep -E '^https?://.*/debian/?$' | head -n1)}"
[ -n "$mirror" ] || { say "no Debian mirror in the apt sources: set FS_DEBIAN_MIRROR"; exit 2; }

arch="$(dpkg --print-architecture)"
parent="${FS_ROOT_PARENT:-$top/build}"
mkdir -p "$parent" || exit 1
root="$(mktemp -d "$parent/debian-$suite.XXXXXX")" || exit 1
root="$(cd "$root" && pwd)"

# Ends what still runs in the root (a display server, a bus), then unmounts
# from the deepest mount up, and removes the root only when nothing is
# mounted below it any more (never through a mount into this machine).
cleanup() {
  local pid tries
  for tries in 1 2 3; do
    local left=()
    for pid in /proc/[0-9]*; do
      [ "$(readlink "$pid/root" 2>/dev/null)" = "$root" ] && left+=("${pid#/proc/}")
    done
    [ "${#left[@]}" -eq 0 ] && break
    if [ "$tries" -lt 3 ]; then kill -TERM "${left[@]}" 2>/dev/null; else kill -KILL "${left[@]}" 2>/dev/null; fi
    sleep 1
  done
  local m
  for m in $(findmnt -rn -o TARGET | grep -F "$root/" | sort -r); do
    umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null || say "could not unmount $m"
  done
  rm -f "$root.debootstrap.log"
  if findmnt -rn -o TARGET | grep -qF "$root/"; then
    say "still mounted below $root: not removed"
  elif [ "$keep" -eq 1 ]; then
    say "root kept in $root"
  else
    rm -rf --one-file-system "$root"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

start="$(date +%s)"
tarball=""
if [ -n "$cache" ]; then
  mkdir -p "$cache/apt-archives-$suite/partial" || exit 1
  cache="$(cd "$cache" && pwd)"
  tarball="$cache/debian-$suite-$arch-base.tar.gz"
fi
if [ -n "$tarball" ] && [ -s "$tarball" ]; then
  say "unpacking the base root of $suite from $tarball"
  tar -C "$root" -xzpf "$tarball" || exit 1
else
  say "making the base root of $suite from $mirror"
  debootstrap --variant=minbase --arch="$arch" "$suite" "$root" "$mirror" >"$root.debootstrap.log" 2>&1 || {
    tail -n 20 "$root.debootstrap.log" >&2; rm -f "$root.debootstrap.log"; exit 1; }
  rm -f "$root.debootstrap.log"
  if [ -n "$tarball" ]; then
    tar -C "$root" -czpf "$tarball.part" . && mv "$tarball.part" "$tarball" || say "could not keep $tarball"
  fi
fi
# Open to others like the / of a machine (mktemp made it private, and a
# tarball keeps that): tests run parts as another user.
chmod 755 "$root" || exit 1
say "base root ready after $(( $(date +%s) - start )) s"

# apt in the root: the release and its updates from the same mirror, no
# services started by package scripts, name resolution of this machine.
printf 'deb %s %s main\ndeb %s %s-updates main\n' "$mirror" "$suite" "$mirror" "$suite" >"$root/etc/apt/sources.list"
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d" && chmod 755 "$root/usr/sbin/policy-rc.d"
cp -L /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true

mount -t proc proc "$root/proc" || exit 1
mount --rbind /sys "$root/sys" && mount --make-rslave "$root/sys" || exit 1
mount --rbind /dev "$root/dev" && mount --make-rslave "$root/dev" || exit 1
if [ -n "$cache" ]; then
  mount --bind "$cache/apt-archives-$suite" "$root/var/cache/apt/archives" || exit 1
  # Keep what apt downloads: the base image deletes it after each install.
  rm -f "$root/etc/apt/apt.conf.d/docker-clean"
  echo 'Binary::apt::APT::Keep-Downloaded-Packages "true";' >"$root/etc/apt/apt.conf.d/10keep-archives"
fi

src=/root/files-search
git clone -q "$top" "$root$src" || exit 1
say "running '$*' in $src ($(git -C "$root$src" log -1 --format=%h) on $(sed -n 's/^PRETTY_NAME=//p' "$root/etc/os-release"))"
envs=(HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 TERM=dumb)
for v in FS_JOBS FS_SANITIZER_PARTS FS_FUZZ_SECONDS; do
  [ -n "${!v:-}" ] && envs+=("$v=${!v}")
done
# In the background and waited for, so that a signal to this script ends
# the wait at once and the clean-up ends what runs in the root.
chroot "$root" /usr/bin/env -i "${envs[@]}" bash -c 'cd "$1" && shift && exec "$@"' bash "$src" "$@" &
wait "$!"
status=$?
say "'$*' ended with status $status after $(( $(date +%s) - start )) s"
exit "$status"
