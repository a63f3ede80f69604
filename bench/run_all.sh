#!/usr/bin/env bash
# Builds the benchmarks in Release and runs them all on Qt's offscreen
# platform; every figure is printed with its target.
#
#   bash bench/run_all.sh [BUILD_DIR]          (default: build/bench)
#
# Environment: BENCH_RUNS (runs of each timed search and rename, default 5
# and 3), BENCH_TREES (folder that keeps the generated search trees, default
# /tmp/filessearch-bench), BENCH_ENTRIES (entries of the big search tree,
# default 1000000). The first run generates the trees (a minute or two).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$top/build/bench}"
jobs="$(nproc 2>/dev/null || echo 4)"
[ "$jobs" -gt 8 ] && jobs=8

export QT_QPA_PLATFORM=offscreen
export LANG="${LANG:-C.UTF-8}"
if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ ! -w "${XDG_RUNTIME_DIR:-/nonexistent}" ]; then
  XDG_RUNTIME_DIR="$(mktemp -d)"
  export XDG_RUNTIME_DIR
  chmod 700 "$XDG_RUNTIME_DIR"
  trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
fi

cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DFILESSEARCH_BUILD_TESTS=OFF -DFILESSEARCH_BUILD_BENCH=ON \
  >/dev/null
benches=()
for src in "$top"/bench/*_bench.cpp; do
  benches+=("$(basename "$src" .cpp)")
done
cmake --build "$build" -j "$jobs" --target "${benches[@]}"

search_args=(--tree "${BENCH_TREES:-/tmp/filessearch-bench}" --entries "${BENCH_ENTRIES:-1000000}")
rename_args=()
if [ -n "${BENCH_RUNS:-}" ]; then
  search_args+=(--runs "$BENCH_RUNS")
  rename_args+=(--runs "$BENCH_RUNS")
fi

status=0
for name in "${benches[@]}"; do
  args=()
  case "$name" in
    search_bench) args=("${search_args[@]}") ;;
    rename_bench) args=("${rename_args[@]}") ;;
    share_fault_bench) args=(--tree "${BENCH_TREES:-/tmp/filessearch-bench}") ;;
  esac
  echo
  echo "==== $name ${args[*]:-}"
  # The platform plugin's notes go to stderr; keep real errors visible.
  if ! "$build/bench/$name" "${args[@]}" 2> >(grep -v -e 'propagateSizeHints' -e 'XDG_RUNTIME_DIR' >&2); then
    echo "$name failed" >&2
    status=1
  fi
done

# The search with its read-ahead at each count of readers, through the window,
# on 2 cores and on 8 (where the machine has them).
cores="$(nproc 2>/dev/null || echo 1)"
for n in 2 8; do
  [ "$cores" -ge "$n" ] || continue
  echo
  echo "==== search_bench --readahead 0,1,2,4,8 on $n cores"
  if ! taskset -c "0-$((n - 1))" "$build/bench/search_bench" "${search_args[@]}" --readahead 0,1,2,4,8 \
    2> >(grep -v -e 'propagateSizeHints' -e 'XDG_RUNTIME_DIR' >&2); then
    echo "search_bench --readahead failed" >&2
    status=1
  fi
done

# The three searches as a user meets them, beside find, bfs and fd: on 2, 8
# and all cores, quiet and with a neighbour busy on every core at a lower
# priority, and with the caches dropped before every run where this runs as
# root.
counts=(2 8)
[ "$cores" -gt 8 ] || [ "$cores" -lt 2 ] || counts=("${counts[@]/$cores/}")
counts+=("$cores")
for n in "${counts[@]}"; do
  [ -n "$n" ] && [ "$cores" -ge "$n" ] || continue
  modes=("--neighbour 0" "--neighbour 1")
  [ "$(id -u)" = 0 ] && [ "$n" = "$cores" ] && modes+=("--cold 1")
  for m in "${modes[@]}"; do
    echo
    echo "==== search_bench --user 1 $m on $n cores ($(uptime))"
    # shellcheck disable=SC2086
    if ! taskset -c "0-$((n - 1))" "$build/bench/search_bench" "${search_args[@]}" --user 1 $m \
      2> >(grep -v -e 'propagateSizeHints' -e 'XDG_RUNTIME_DIR' >&2); then
      echo "search_bench --user failed" >&2
      status=1
    fi
  done
done
exit "$status"
