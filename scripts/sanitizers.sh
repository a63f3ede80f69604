#!/usr/bin/env bash
# Runs the test suite under the sanitizers and the fuzz targets briefly:
#
#   bash scripts/sanitizers.sh [BUILD_ROOT]        (BUILD_ROOT: build/ of the checkout unless given)
#
# 1. AddressSanitizer + UndefinedBehaviorSanitizer: builds the whole suite in
#    BUILD_ROOT/asan and runs it with ctest; any report stops that test.
# 2. ThreadSanitizer: builds the suite in BUILD_ROOT/tsan and runs the tests
#    of the search, the fault suite and every test that drives the window.
# 3. libFuzzer: builds the fuzz targets with clang in BUILD_ROOT/fuzz and runs
#    each over its seed corpus (fuzz/corpus/NAME) for FS_FUZZ_SECONDS seconds
#    (10 unless set).
#
# FS_SANITIZER_PARTS chooses sections ("asan tsan fuzz" unless set).
# Every section runs, each under its own header; the script ends with a
# summary and exits non-zero when any section failed. Reports of libraries
# outside the project are suppressed by the files in sanitizers/ (each line
# says why); nothing of the project's own code is. The runs of the window
# tests on real display servers belong to the plain build (scripts/test.sh):
# they test the servers' side, not memory or threads.
set -uo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
root="${1:-$top/build}"
mkdir -p "$root"
root="$(cd "$root" && pwd)"
. "$top/scripts/setup-debian.sh"
fs_install_packages "${FS_RUN_PACKAGES[@]}" "${FS_TEST_PACKAGES[@]}" || exit 1
jobs="$(fs_jobs)"
fuzz_seconds="${FS_FUZZ_SECONDS:-10}"

export QT_QPA_PLATFORM=offscreen
export LANG="${LANG:-C.UTF-8}"
fs_private_temp || exit 1

supp="$top/sanitizers"
# Exported for the whole script: the builds run the test programs too (to
# list their tests), and a report there must stop the build as well.
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:suppressions=$supp/asan.supp"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1:suppressions=$supp/ubsan.supp"
# Qt, D-Bus and the other system libraries are not built with ThreadSanitizer:
# their own locking is invisible to it, so the memory they manage on their
# own threads (D-Bus connection, thread pool, file dialog) shows as racing.
# ignore_noninstrumented_modules makes the interceptors (malloc, memcpy,
# mutexes, ...) called from those libraries not count as accesses; every
# access made by the project's own code is still checked, also when it runs
# inside Qt's event loop.
export TSAN_OPTIONS="halt_on_error=1:abort_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1:suppressions=$supp/tsan.supp"

failed=()
section() {
  echo
  echo "=================================================================="
  echo "== $*"
  echo "=================================================================="
}
elapsed() { echo "-- $1: $(( $(date +%s) - $2 )) s"; }

# ---- 1. AddressSanitizer + UndefinedBehaviorSanitizer, whole suite ---------
asan_flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
run_asan() {
  local b="$root/asan"
  cmake -S "$top" -B "$b" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG="-g -O1" -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
    -DCMAKE_C_FLAGS="$asan_flags" -DCMAKE_CXX_FLAGS="$asan_flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$asan_flags" -DCMAKE_SHARED_LINKER_FLAGS="$asan_flags" \
    -DFILESSEARCH_BUILD_TESTS=ON -DFILESSEARCH_BUILD_BENCH=OFF -DFILESSEARCH_DISPLAY_TESTS=OFF >/dev/null || return 1
  cmake --build "$b" -j "$jobs" || return 1
  # The packaging script test is left out: it builds and inspects a Debian
  # package, which says nothing about memory and would depend on libasan.
  ctest --test-dir "$b" -j "$jobs" --output-on-failure --timeout 900 -LE script
}

# ---- 2. ThreadSanitizer, search and window tests ---------------------------
tsan_flags="-fsanitize=thread -fno-omit-frame-pointer"
run_tsan() {
  local b="$root/tsan"
  cmake -S "$top" -B "$b" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG="-g -O1" -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
    -DCMAKE_C_FLAGS="$tsan_flags" -DCMAKE_CXX_FLAGS="$tsan_flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$tsan_flags" -DCMAKE_SHARED_LINKER_FLAGS="$tsan_flags" \
    -DFILESSEARCH_BUILD_TESTS=ON -DFILESSEARCH_BUILD_BENCH=OFF -DFILESSEARCH_DISPLAY_TESTS=OFF >/dev/null || return 1
  # Everything is built (one parallel build is faster than target after
  # target); the tests of the search (walk, read-ahead, worker, filter with its criteria
  # store), of the batch worker, the fault suite and every test that drives the window run.
  cmake --build "$b" -j "$jobs" || return 1
  local programs=() src suites
  for src in "$top"/tests/core/{entry_filter,folder_walk,readahead,search_run,slow_mount,batch_run}_test.cpp "$top"/tests/core/fault_*_test.cpp \
             "$top"/tests/ui/*_test.cpp; do
    [ -f "$src" ] && programs+=("$b/tests/$(basename "$src" .cpp)")
  done
  echo "-- programs: ${programs[*]##*/}"
  # ctest names each test Suite.Case: select them by the suites of those programs.
  suites="$(for p in "${programs[@]}"; do "$p" --gtest_list_tests | sed -n 's/^\([^ ][^ ]*\)\.\( .*\)\{0,1\}$/\1/p'; done | sort -u |
            paste -sd'|')" || return 1
  [ -n "$suites" ] || return 1
  ctest --test-dir "$b" -j "$jobs" --output-on-failure --timeout 900 -R "^($suites)\\."
}

# ---- 3. Fuzz targets, briefly, over their seed corpora ---------------------
run_fuzz() {
  local b="$root/fuzz" src="${FS_FUZZ_SOURCE:-$top}"
  if ! grep -q FILESSEARCH_BUILD_FUZZ "$src/CMakeLists.txt"; then
    echo "$src/CMakeLists.txt does not add fuzz/ (FILESSEARCH_BUILD_FUZZ)" >&2
    return 1
  fi
  cmake -S "$src" -B "$b" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DFILESSEARCH_BUILD_FUZZ=ON -DFILESSEARCH_BUILD_TESTS=OFF -DFILESSEARCH_BUILD_BENCH=OFF >/dev/null || return 1
  cmake --build "$b" -j "$jobs" --target fuzz_targets || return 1
  bash "$top/scripts/fuzz.sh" --build "$b" --quiet "$fuzz_seconds"
}

for part in ${FS_SANITIZER_PARTS:-asan tsan fuzz}; do
  case "$part" in
    asan) section "AddressSanitizer + UndefinedBehaviorSanitizer: whole suite ($root/asan)" ;;
    tsan) section "ThreadSanitizer: search and window tests ($root/tsan)" ;;
    fuzz) section "Fuzz targets: ${fuzz_seconds} s each over the seed corpora ($root/fuzz)" ;;
  esac
  start="$(date +%s)"
  if "run_$part"; then
    elapsed "$part passed" "$start"
  else
    elapsed "$part FAILED" "$start"
    failed+=("$part")
  fi
done

section "Summary"
if [ "${#failed[@]}" -ne 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all sanitizer runs and fuzz targets passed"
