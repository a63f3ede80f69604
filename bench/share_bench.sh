#!/usr/bin/env bash
# The program on a share that answers slowly: a mount of the generated tree
# through tools/slowfs (every request answered after SHARE_DELAY_US, nothing
# cached by the kernel), and on it, side by side in one run:
#   - the window's keyword search and size-class search against find, bfs
#     and fd on the same mount, on 2 and on 8 cores (taskset), with the
#     read-ahead at each count in SHARE_READERS (-1: the search's own choice);
#   - "执行" of SHARE_RENAME_ROWS rows through the window against a plain loop
#     of renameat2 on another such mount (rename_bench with its trees there),
#     by whole paths and relative to each folder's handle.
#
#   bash bench/share_bench.sh [BUILD_DIR]          (default: build/bench)
#
# Environment: SHARE_DELAY_US (500), SHARE_ENTRIES (100000), SHARE_RUNS (runs
# of each timed part, 1), SHARE_CORES ("2 8"), SHARE_READERS ("-1"),
# SHARE_KEYWORD (月预算), SHARE_RENAME_ROWS (10000; 0 leaves it out),
# BENCH_TREES (the folder that keeps the generated trees, as for run_all.sh).
# Each find over 100,000 entries at 0.5 ms per request takes a minute or
# more; SHARE_ENTRIES=20000 gives a quick run. Every mount is unmounted
# again however the script ends.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$top/build/bench}"
delay="${SHARE_DELAY_US:-500}"
entries="${SHARE_ENTRIES:-100000}"
runs="${SHARE_RUNS:-1}"
cores_list="${SHARE_CORES:-2 8}"
readers="${SHARE_READERS:--1}"
keyword="${SHARE_KEYWORD:-月预算}"
rename_rows="${SHARE_RENAME_ROWS:-10000}"
trees="${BENCH_TREES:-/tmp/filessearch-bench}"

. "$top/scripts/setup-debian.sh"
fs_install_packages "${FS_RUN_PACKAGES[@]}" "${FS_BENCH_PACKAGES[@]}" libgtest-dev
if [ ! -r /dev/fuse ] || [ ! -w /dev/fuse ]; then
  echo "share_bench: /dev/fuse cannot be used here; nothing measured" >&2
  exit 1
fi

export QT_QPA_PLATFORM=offscreen
export LANG="${LANG:-C.UTF-8}"
work="$(mktemp -d "${TMPDIR:-/tmp}/share-bench.XXXXXX")"
if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ ! -w "${XDG_RUNTIME_DIR:-/nonexistent}" ]; then
  export XDG_RUNTIME_DIR="$work/runtime"
  mkdir -m 700 "$XDG_RUNTIME_DIR"
fi

mounts=()
helpers=()
is_fuse() { [ "$(stat -f -c %t "$1" 2>/dev/null)" = 65735546 ]; }
cleanup() {
  local m p
  for m in "${mounts[@]}"; do
    if is_fuse "$m"; then
      fusermount3 -u "$m" 2>/dev/null || fusermount3 -u -z "$m" 2>/dev/null || umount -l "$m" 2>/dev/null || true
    fi
  done
  for p in "${helpers[@]}"; do
    kill "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  for m in "${mounts[@]}"; do
    is_fuse "$m" && { echo "share_bench: $m is still mounted" >&2; continue; }
    rmdir "$m" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# mount_slow SOURCE MOUNTPOINT: mounts and waits until the mount answers.
mount_slow() {
  mkdir -p "$2"
  mounts+=("$2")
  "$build/tools/slowfs" --delay-us "$delay" --die-with-parent "$1" "$2" 2>"$work/slowfs.log" &
  helpers+=("$!")
  local i
  for i in $(seq 1 200); do
    is_fuse "$2" && return 0
    sleep 0.1
  done
  echo "share_bench: the slow file system did not mount:" >&2
  cat "$work/slowfs.log" >&2
  exit 1
}

cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DFILESSEARCH_BUILD_TESTS=OFF -DFILESSEARCH_BUILD_BENCH=ON \
  >/dev/null
cmake --build "$build" -j 4 --target search_bench rename_bench slowfs
[ -x "$build/tools/slowfs" ] || { echo "share_bench: slowfs was not built (libfuse3-dev missing?)" >&2; exit 1; }

quiet() { grep -v -e 'propagateSizeHints' -e 'XDG_RUNTIME_DIR' >&2; }

# The tree is made on the local disk (the first time) and searched through
# a mount of the folder that keeps it.
"$build/bench/search_bench" --tree "$trees" --entries "$entries" --small "$entries" --only find-name --runs 1 \
  >/dev/null 2> >(quiet)
mount_slow "$trees" "$work/trees"
echo "share_bench: $entries entries, $delay us per request, $(nproc) cores on this machine"

status=0
for n in $cores_list; do
  [ "$(nproc)" -ge "$n" ] || { echo "(only $(nproc) cores: $n left out)"; continue; }
  echo
  echo "==== on the mount, $n cores: search_bench --readahead $readers --others 1"
  if ! taskset -c "0-$((n - 1))" "$build/bench/search_bench" --tree "$work/trees" --entries "$entries" \
    --small "$entries" --runs "$runs" --keyword "$keyword" --readahead "$readers" --others 1 2> >(quiet); then
    echo "search_bench on the mount failed" >&2
    status=1
  fi
done

if [ "$rename_rows" -gt 0 ]; then
  folders=$(( (rename_rows + 99) / 100 ))
  mkdir -p "$work/scratch"
  mount_slow "$work/scratch" "$work/scratch-mnt"
  echo
  echo "==== on the mount, 2 cores: \"执行\" of $((folders * 100)) rows (rename_bench, trees on the mount)"
  if ! TMPDIR="$work/scratch-mnt" taskset -c 0-1 "$build/bench/rename_bench" --folders "$folders" \
    --files-per-folder 100 --runs "$runs" --million 1 --relative 1 2> >(quiet); then
    echo "rename_bench on the mount failed" >&2
    status=1
  fi
fi
echo
echo "targets on the mount at 0.5 ms per request, 100,000 entries, 2 cores: keyword <= 0.05 x find and <= 0.5 x fd;"
echo "size class <= 0.1 x find; \"执行\" <= 1.1 x the plain loop"
exit "$status"
