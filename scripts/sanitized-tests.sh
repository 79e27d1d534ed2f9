#!/usr/bin/env bash
# Builds the record and network tests with a sanitizer and runs them.
# Usage: sanitized-tests.sh thread|address BUILD_DIR
set -euo pipefail
kind=$1
dir=$2
src=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$src" -B "$dir" -DTILORA_SANITIZE="$kind" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j"$(nproc)" --target tilora_unit_tests tilora_net_tests
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$src/tests/tsan.supp"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export SDL_VIDEODRIVER=dummy
"$dir/tests/tilora_net_tests" --gtest_brief=1
"$dir/tests/tilora_unit_tests" --gtest_brief=1
