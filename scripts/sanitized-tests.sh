#!/usr/bin/env bash
# Builds the record and network tests with a sanitizer and runs them: thread for the
# network code, address (with undefined behaviour) for it and the single-thread units too.
# Usage: sanitized-tests.sh thread|address BUILD_DIR
set -euo pipefail
kind=$1
dir=$2
src=$(cd "$(dirname "$0")/.." && pwd)
targets=(tilora_net_tests tilora_chaos)
[ "$kind" = address ] && targets+=(tilora_unit_tests)
# -O1 keeps the sanitized build quick to compile and its stacks readable.
cmake -S "$src" -B "$dir" -DTILORA_SANITIZE="$kind" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" >/dev/null
cmake --build "$dir" -j"$(nproc)" --target "${targets[@]}"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export LSAN_OPTIONS="suppressions=$src/tests/lsan.supp"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export SDL_VIDEODRIVER=dummy
for t in "${targets[@]}"; do
  [ "$t" = tilora_chaos ] && continue
  "$dir/tests/$t" --gtest_brief=1
done
# A shorter chaos run. The sanitizers' shadow memory raises the host's resident size, and
# their slowdown (about 2x for address, 5-15x for thread) the time the guard is held.
scale=3
[ "$kind" = thread ] && scale=10
"$dir/tests/tilora_chaos" "$dir/tests/tilora_chaos_host" --seconds 25 --rss-limit-mib 1024 --time-scale "$scale"
