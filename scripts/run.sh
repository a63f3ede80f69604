#!/usr/bin/env bash
# Installs what is missing, builds a release build and starts Files Search.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
. "$top/scripts/setup-debian.sh"
fs_install_packages "${FS_RUN_PACKAGES[@]}"
build="${FS_BUILD_DIR:-$top/build/release}"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DFILESSEARCH_BUILD_TESTS=OFF -DFILESSEARCH_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target files-search -j "$(fs_jobs)"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "files-search: no display is available (neither DISPLAY nor WAYLAND_DISPLAY is set); the program needs a desktop session." >&2
  exit 2
fi
exec "$build/files-search"
