#!/usr/bin/env bash
# Renders the window to PNG files without a display, in four states (the
# last one at work on a generated folder made in /tmp/示例/照片).
#   scripts/screenshot.sh [OUT_FOLDER] [SCALE]
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
. "$top/scripts/setup-debian.sh"
fs_install_packages "${FS_RUN_PACKAGES[@]}"
build="${FS_BUILD_DIR:-$top/build/release}"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DFILESSEARCH_BUILD_TESTS=OFF -DFILESSEARCH_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target files-search-screenshot -j "$(fs_jobs)"
args=(--out "${1:-$top/build/screenshots}")
[ -n "${2:-}" ] && args+=(--scale "$2")
QT_QPA_PLATFORM=offscreen "$build/tools/files-search-screenshot" "${args[@]}"
