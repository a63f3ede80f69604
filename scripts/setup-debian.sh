#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need and
# that are not installed yet. Sourced by run.sh and test.sh.
#   fs_install_packages PACKAGE...
fs_install_packages() {
  local missing=()
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ "${#missing[@]}" -eq 0 ] && return 0
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null 2>&1 || { echo "setup: need root or sudo to install: ${missing[*]}" >&2; return 1; }
    sudo=(sudo)
  fi
  echo "setup: installing ${missing[*]}"
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq || return 1
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" || return 1
}

# The number of the Debian release (12, 13, ...); empty on testing and
# unstable, which name none.
fs_debian_release() {
  (. /etc/os-release 2>/dev/null && echo "${VERSION_ID%%.*}")
}

# Names that differ between releases. Qt's SVG icon engine, without which
# the icon theme's scalable icons are passed over: Debian 12 ships it in the
# library's package, Debian 13 in a package of its own (since its icon theme
# has bitmaps only at 16 x 16, the file icons would be blurred on a dense
# screen without it).
if [ -n "$(fs_debian_release)" ] && [ "$(fs_debian_release)" -lt 13 ]; then
  FS_QT_SVG_ICONS=libqt6svg6
else
  FS_QT_SVG_ICONS=qt6-svg-plugins
fi

# What the program needs to build and run.
FS_RUN_PACKAGES=(g++ cmake make qt6-base-dev fonts-wqy-microhei adwaita-icon-theme "$FS_QT_SVG_ICONS"
  qt6-translations-l10n dbus-daemon)
# What the test suite needs besides.
FS_TEST_PACKAGES=(libgtest-dev python3 desktop-file-utils appstream dpkg-dev file clang libclang-rt-dev
  xvfb openbox weston qt6-wayland at-spi2-core python3-pyatspi xdotool fuse3 libfuse3-dev pkg-config
  fcitx5 fcitx5-chinese-addons fcitx5-frontend-qt6)
# What the benchmark over a slow mount compares with besides find.
FS_BENCH_PACKAGES=(fuse3 libfuse3-dev pkg-config bfs fd-find)

# Makes a private temporary folder for the run and removes it when the script
# ends, also when a step fails or the run is interrupted. TMPDIR points into
# it, so that whatever the tests leave in the temporary folder goes with it,
# and XDG_RUNTIME_DIR too where the session has none. A script started by
# another that made one uses that one.
fs_private_temp() {
  [ -n "${FS_RUN_TEMP:-}" ] && [ -d "$FS_RUN_TEMP" ] && return 0
  FS_RUN_TEMP="$(mktemp -d "${TMPDIR:-/tmp}/files-search-run.XXXXXX")" || return 1
  export FS_RUN_TEMP
  # Tests make folders unreadable on purpose: give the rights back first.
  trap 'chmod -R u+rwx "$FS_RUN_TEMP" 2>/dev/null; rm -rf "$FS_RUN_TEMP"' EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  # Open to others like the temporary folder itself: tests run parts as
  # another user in folders below it.
  chmod 755 "$FS_RUN_TEMP" || return 1
  mkdir -m 755 -p "$FS_RUN_TEMP/tmp" || return 1
  export TMPDIR="$FS_RUN_TEMP/tmp"
  if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ ! -w "${XDG_RUNTIME_DIR:-/nonexistent}" ]; then
    mkdir -m 700 "$FS_RUN_TEMP/run" || return 1
    export XDG_RUNTIME_DIR="$FS_RUN_TEMP/run"
  fi
}

# Parallel jobs of builds and ctest: FS_JOBS, else the cores.
fs_jobs() { echo "${FS_JOBS:-$(nproc 2>/dev/null || echo 2)}"; }
