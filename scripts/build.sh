#!/usr/bin/env bash
# Configures and builds the game into build/.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$src" -B "$src/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$src/build" -j"$(nproc)"
