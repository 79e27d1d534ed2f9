#!/usr/bin/env bash
# Builds the fuzzers in the shared clang tree (clang-build.sh) and runs each for a bounded
# time; a crash fails, and so does a target that is missing. The build takes both cores and
# the run one, so ctest runs them as two steps and the run goes beside other tests.
# Usage: fuzz.sh [--build-only | --run-only] BUILD_DIR SECONDS
#        fuzz.sh --list    (the targets' names, for the build)
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
list=0
if [ "${1:-}" = --list ]; then
  list=1
else
  # shellcheck source=../../scripts/lib/build-or-run.sh
  . "$src/scripts/lib/build-or-run.sh"
  dir=$1
  seconds=${2:-60}
fi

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

if [ $list = 1 ]; then
  printf '%s\n' "${names[@]}"
  exit 0
fi
[ $build = 0 ] || "$src/tests/checks/clang-build.sh" "$dir"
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
