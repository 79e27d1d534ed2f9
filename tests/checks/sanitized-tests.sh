#!/usr/bin/env bash
# Builds the record and network tests with a sanitizer and runs them: thread for the
# network code, address (with undefined behaviour) for it and the single-thread units too.
# The address build is the clang tree the fuzzers and the thread-safety check share
# (clang-build.sh). ctest runs the build and the run as two steps: the build niced beside
# other tests, the run as one of the heavy runs (tests/CMakeLists.txt).
# Usage: sanitized-tests.sh [--build-only | --run-only] thread|address BUILD_DIR
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=../../scripts/lib/build-or-run.sh
. "$src/scripts/lib/build-or-run.sh"
kind=$1
dir=$2
targets=(tilora_net_tests tilora_chaos)
[ "$kind" = address ] && targets+=(tilora_unit_tests)
if [ $build = 1 ] && [ "$kind" = address ]; then
  "$src/tests/checks/clang-build.sh" "$dir"
elif [ $build = 1 ]; then
  # Line tables (-g1) keep the reports' stacks readable at a third of the compile time of
  # full debug information; the tests themselves are built unoptimised (see CMakeLists.txt).
  cmake -S "$src" -B "$dir" -DTILORA_SANITIZE="$kind" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g1" >/dev/null
  cmake --build "$dir" -j"$(nproc)" --target "${targets[@]}"
fi
[ $run = 1 ] || exit 0
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export LSAN_OPTIONS="suppressions=$src/tests/lsan.supp"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export SDL_VIDEODRIVER=dummy

# Most network tests wait on peers and deadlines rather than compute, so a suite runs in
# shards side by side; every test binds its own port. Each shard's output is shown if it fails.
shards=3
run_sharded() {
  local binary=$1 pids=() failed=0
  for i in $(seq 0 $((shards - 1))); do
    GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$i "$binary" --gtest_brief=1 >"$dir/shard-$i.log" 2>&1 &
    pids+=($!)
  done
  for i in "${!pids[@]}"; do
    if wait "${pids[$i]}"; then
      grep -E '^\[(==========|  PASSED  |  SKIPPED )\]' "$dir/shard-$i.log" || true
    else
      echo "shard $i of $(basename "$binary") failed:"; cat "$dir/shard-$i.log"; failed=1
    fi
  done
  return $failed
}
for t in "${targets[@]}"; do
  [ "$t" = tilora_chaos ] && continue
  run_sharded "$dir/tests/$t"
done
# A shorter chaos run. The sanitizers' shadow memory raises the host's resident size, and
# their slowdown (about 2x for address, 5-15x for thread) the time the guard is held.
scale=3
[ "$kind" = thread ] && scale=10
"$dir/tests/tilora_chaos" "$dir/tests/tilora_chaos_host" --seconds 25 --rss-limit-mib 1024 --time-scale "$scale"
