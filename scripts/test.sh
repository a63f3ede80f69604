#!/usr/bin/env bash
# Installs what is missing, builds the program and its tests, and runs the
# whole test suite headless: first once more under the sanitizers (memory
# and undefined behaviour for everything, threads for the search and the
# window) with the fuzz targets run briefly, then the plain build. Ends with
# ctest's summary of the plain build. Everything it puts in the temporary
# folder is removed at the end, also after a failure or an interruption.
set -uo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
. "$top/scripts/setup-debian.sh"
fs_install_packages "${FS_RUN_PACKAGES[@]}" "${FS_TEST_PACKAGES[@]}" || exit 1
jobs="$(fs_jobs)"
export QT_QPA_PLATFORM=offscreen
export LANG="${LANG:-C.UTF-8}"
fs_private_temp || exit 1

status=0
# FS_SANITIZER_PARTS: which sanitizer sections run ("none" for none).
if [ "${FS_SANITIZER_PARTS:-asan tsan fuzz}" != none ]; then
  bash "$top/scripts/sanitizers.sh" "$top/build" || status=1
fi

build="${FS_BUILD_DIR:-$top/build/test}"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFILESSEARCH_BUILD_TESTS=ON -DFILESSEARCH_BUILD_BENCH=ON \
  >/dev/null || exit 1
cmake --build "$build" -j "$jobs" || exit 1
ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 600 || status=1
exit "$status"
