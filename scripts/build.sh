#!/usr/bin/env bash
# Configures and builds the game into build/: the given targets, or everything.
# Usage: build.sh [TARGET...]
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$src" -B "$src/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=()
[ $# -gt 0 ] && targets=(--target "$@")
cmake --build "$src/build" -j"$(nproc)" "${targets[@]}"
