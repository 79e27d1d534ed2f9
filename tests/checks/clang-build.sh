#!/usr/bin/env bash
# Builds the one clang tree that three checks share: the address- and undefined-behaviour-
# sanitized unit, network and chaos programs (sanitized-tests.sh address), the libFuzzer
# targets (fuzz.sh), and every game source through clang's thread-safety analysis with
# every warning an error (check-thread-safety.sh). The library is compiled once for all three,
# with the fuzzers' coverage instrumentation, which the sanitizers' runtime serves in the
# test programs. The unit, network and chaos code must therefore compile with Debian's
# clang 14 too, which captures no structured binding in a lambda but through an
# init-capture.
# Usage: clang-build.sh BUILD_DIR
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
dir=$1
# Line tables (-g1) keep the reports' stacks readable at a third of the compile time of
# full debug information; the tests themselves are built unoptimised and the game at -O1
# (see CMakeLists.txt).
CXX=${CLANGXX:-clang++} cmake -S "$src" -B "$dir" -DTILORA_SANITIZE=address -DTILORA_FUZZ=ON -DTILORA_THREAD_SAFETY=ON \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g1" >/dev/null
# shellcheck disable=SC2046
cmake --build "$dir" -j"$(nproc)" --target tilora_unit_tests tilora_net_tests tilora_chaos \
  $("$src/tests/checks/fuzz.sh" --list)
