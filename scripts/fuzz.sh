#!/usr/bin/env bash
# Builds the packet fuzzer with clang and runs it for a bounded time; a crash fails.
# Usage: fuzz.sh BUILD_DIR SECONDS
set -euo pipefail
dir=$1
seconds=${2:-60}
src=$(cd "$(dirname "$0")/.." && pwd)
if [ ! -f "$src/fuzz/packet_fuzz.cpp" ]; then
  echo "no fuzz target"; exit 0
fi
CXX=clang++ cmake -S "$src" -B "$dir" -DTILORA_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j"$(nproc)" --target packet_fuzz
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
# -max_len lets inputs reach the largest body a reader accepts.
"$dir/fuzz/packet_fuzz" -max_total_time="$seconds" -max_len=70000 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  "$corpus" "$src/fuzz/corpus"
