#!/usr/bin/env bash
# Builds the fuzzers with clang and runs each for a bounded time; a crash fails, and so
# does a target that is missing. The build takes both cores and the run one, so ctest runs
# them as two steps and the run goes beside other tests.
# Usage: fuzz.sh [--build-only | --run-only] BUILD_DIR SECONDS
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=../../scripts/lib/build-or-run.sh
. "$src/scripts/lib/build-or-run.sh"
dir=$1
seconds=${2:-60}

# One line per target: its name, its share of SECONDS in quarters, the longest input
# (enough to reach the largest thing its reader takes), and its seed corpus under fuzz/.
targets=(
  "kept_fuzz 1 4096 kept_corpus"         # the kept file is small and its reader quick
  "http_fuzz 1 9000 http_corpus"         # a head is at most 8 KiB
  "websocket_fuzz 1 140000 websocket_corpus"  # past a 64 KiB message in fragments
  "packet_fuzz 4 70000 corpus"           # the largest body a packet carries
)
names=()
for line in "${targets[@]}"; do
  read -r name _ _ corpus <<<"$line"
  for needed in "fuzz/$name.cpp" "fuzz/$corpus"; do
    [ -e "$src/$needed" ] || { echo "fuzz target $name: $needed is missing" >&2; exit 1; }
  done
  names+=("$name")
done

if [ $build = 1 ]; then
  # Line tables and -O1 compile in a fraction of the time of full debugging information
  # at -O2, and a report's stacks stay readable.
  CXX=clang++ cmake -S "$src" -B "$dir" -DTILORA_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" >/dev/null
  cmake --build "$dir" -j"$(nproc)" --target "${names[@]}"
fi
[ $run = 1 ] || exit 0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for line in "${targets[@]}"; do
  read -r name quarters max_len corpus <<<"$line"
  [ -x "$dir/fuzz/$name" ] || { echo "fuzz target $name was not built" >&2; exit 1; }
  mkdir -p "$work/$name"
  "$dir/fuzz/$name" -max_total_time="$(( (seconds * quarters + 3) / 4 ))" -max_len="$max_len" -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 "$work/$name" "$src/fuzz/$corpus"
done
