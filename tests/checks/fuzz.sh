#!/usr/bin/env bash
# Builds the packet and kept-file fuzzers with clang and runs them for a bounded time; a
# crash fails. The build takes both cores and the run one, so ctest runs them as two steps
# and the run goes beside other tests.
# Usage: fuzz.sh [--build-only | --run-only] BUILD_DIR SECONDS
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=../../scripts/lib/build-or-run.sh
. "$src/scripts/lib/build-or-run.sh"
dir=$1
seconds=${2:-60}
for target in packet_fuzz kept_fuzz; do
  [ -f "$src/fuzz/$target.cpp" ] || { echo "no fuzz target: fuzz/$target.cpp is missing"; exit 1; }
done
if [ $build = 1 ]; then
  # Line tables and -O1 compile in a fraction of the time of full debugging information
  # at -O2, and a report's stacks stay readable.
  CXX=clang++ cmake -S "$src" -B "$dir" -DTILORA_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" >/dev/null
  cmake --build "$dir" -j"$(nproc)" --target packet_fuzz kept_fuzz
fi
[ $run = 1 ] || exit 0
for target in packet_fuzz kept_fuzz; do
  [ -x "$dir/fuzz/$target" ] || { echo "no fuzz target: $dir/fuzz/$target was not built"; exit 1; }
done
corpus=$(mktemp -d)
kept_corpus=$(mktemp -d)
trap 'rm -rf "$corpus" "$kept_corpus"' EXIT
# The kept file is small and its reader quick: a quarter of the time is plenty.
"$dir/fuzz/kept_fuzz" -max_total_time="$(( (seconds + 3) / 4 ))" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 "$kept_corpus" "$src/fuzz/kept_corpus"
# -max_len lets inputs reach the largest body a reader accepts.
"$dir/fuzz/packet_fuzz" -max_total_time="$seconds" -max_len=70000 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  "$corpus" "$src/fuzz/corpus"
