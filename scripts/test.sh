#!/usr/bin/env bash
# Installs what is missing, builds the program and its tests, and runs the
# whole suite headless. Ends with ctest's summary.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
. "$top/scripts/setup-debian.sh"
fs_install_packages "${FS_RUN_PACKAGES[@]}" "${FS_TEST_PACKAGES[@]}"
jobs="$(fs_jobs)"
export QT_QPA_PLATFORM=offscreen
export LANG="${LANG:-C.UTF-8}"
if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ ! -w "${XDG_RUNTIME_DIR:-/nonexistent}" ]; then
  export XDG_RUNTIME_DIR="$(mktemp -d)"
  chmod 700 "$XDG_RUNTIME_DIR"
fi

build="${FS_BUILD_DIR:-$top/build/test}"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 300
