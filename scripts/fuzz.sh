#!/usr/bin/env bash
# Runs every fuzz target (fuzz/NAME_fuzz.cpp) for a while, side by side:
#
#   bash scripts/fuzz.sh [--build DIR] [--quiet] [SECONDS] [NAME...]
#
# SECONDS: per target (300 unless given). NAME: only these targets (cp936,
# planning, ...). DIR: a fuzz build folder (build/fuzz unless given); it is
# configured with clang and built first when it has no targets yet.
#
# Each target starts from its checked-in seed corpus (fuzz/corpus/NAME, never
# written) and keeps what it learns in DIR/fuzz-work/NAME, so that later runs
# go on from there. An input that breaks an invariant or trips a sanitizer is
# written to DIR/fuzz-artifacts/NAME-crash-...; replay it with
#   DIR/fuzz/NAME_fuzz DIR/fuzz-artifacts/NAME-crash-...
# Exits non-zero when any target failed.
set -uo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="$top/build/fuzz"
quiet=0
seconds=300
names=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --quiet) quiet=1; shift ;;
    -h|--help) sed -n '2,16p' "$0"; exit 0 ;;
    [0-9]*) seconds="$1"; shift ;;
    *) names+=("$1"); shift ;;
  esac
done
if [ "${#names[@]}" -eq 0 ]; then
  for src in "$top"/fuzz/*_fuzz.cpp; do names+=("$(basename "$src" _fuzz.cpp)"); done
fi

if [ ! -x "$build/fuzz/${names[0]}_fuzz" ]; then
  src="${FS_FUZZ_SOURCE:-$top}"
  cmake -S "$src" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFILESSEARCH_BUILD_FUZZ=ON -DFILESSEARCH_BUILD_TESTS=OFF \
    -DFILESSEARCH_BUILD_BENCH=OFF >/dev/null || exit 1
  cmake --build "$build" -j "$(nproc)" --target fuzz_targets || exit 1
fi

# The fuzz targets' sanitizers stop at the first report; stack traces help
# reading what a crash file shows.
export ASAN_OPTIONS="${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"

work="$build/fuzz-work"
artifacts="$build/fuzz-artifacts"
logs="$build/fuzz-logs"
mkdir -p "$work" "$artifacts" "$logs"

slots="$(nproc 2>/dev/null || echo 2)"
pids=()
run_one() {
  local name="$1"
  mkdir -p "$work/$name"
  "$build/fuzz/${name}_fuzz" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$artifacts/$name-" "$work/$name" "$top/fuzz/corpus/$name" >"$logs/$name.log" 2>&1
}
for name in "${names[@]}"; do
  if [ ! -d "$top/fuzz/corpus/$name" ] || [ ! -x "$build/fuzz/${name}_fuzz" ]; then
    echo "no fuzz target or seed corpus named $name" >&2
    exit 1
  fi
  while [ "$(jobs -rp | wc -l)" -ge "$slots" ]; do sleep 0.2; done
  [ "$quiet" -eq 1 ] || echo "-- $name: ${seconds} s"
  run_one "$name" &
  pids+=("$!")
done

status=0
for i in "${!names[@]}"; do
  name="${names[$i]}"
  if wait "${pids[$i]}"; then
    runs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$logs/$name.log" | grep -o '[0-9]*$')"
    cov="$(grep -o 'cov: [0-9]*' "$logs/$name.log" | tail -1)"
    corpus="$(find "$work/$name" -type f | wc -l)"
    echo "ok   $name: ${runs:-?} runs, ${cov:-cov: ?}, $corpus inputs learnt"
  else
    status=1
    echo "FAIL $name (log: $logs/$name.log)"
    grep -E -B2 -A25 'invariant broken|ERROR: AddressSanitizer|runtime error|ERROR: libFuzzer|Test unit written' \
      "$logs/$name.log" | head -60
  fi
done
exit "$status"
