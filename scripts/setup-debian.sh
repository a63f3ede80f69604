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

# What the program needs to build and run.
FS_RUN_PACKAGES=(g++ cmake make qt6-base-dev fonts-wqy-microhei adwaita-icon-theme qt6-translations-l10n dbus-daemon)
# What the test suite needs besides.
FS_TEST_PACKAGES=(libgtest-dev python3 desktop-file-utils appstream dpkg-dev file clang libclang-rt-14-dev
  xvfb openbox weston qt6-wayland at-spi2-core python3-pyatspi xdotool)

fs_jobs() { nproc 2>/dev/null || echo 2; }
