#!/usr/bin/env bash
# Cross-builds the game and its unit and network tests for Windows with scripts/windows.sh
# into BUILD_DIR, then runs them through Wine under ctest. ctest runs the two as steps of
# their own: the build niced beside other tests, the run as one of the heavy runs.
# Usage: run-tests.sh [--build-only | --run-only] BUILD_DIR
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=../../scripts/lib/build-or-run.sh
. "$src/scripts/lib/build-or-run.sh"
dir=$1
. "$src/scripts/lib/wine-env.sh"
# The build step runs beside window tests: see scripts/windows.sh for why it has no display.
[ $run = 1 ] || unset DISPLAY
wine_start
trap wine_stop EXIT
if [ $build = 1 ]; then
  start=$(date +%s)
  mkdir -p "$dir"
  if ! zip=$("$src/scripts/windows.sh" --tests "$dir" 2>"$dir/windows.log" | tail -n1); then
    tail -n 60 "$dir/windows.log"
    echo "the Windows build failed; its whole log: $dir/windows.log"
    exit 1
  fi
  echo "Windows build in $(( $(date +%s) - start )) s: $zip"
fi
[ $run = 1 ] || exit 0
cd "$dir"
# Failures in full and the summary; Wine ends console lines with CRLF. The network cases
# mostly wait on their peers, so two run side by side. The network cases are listed
# through Wine as the run starts: should that listing fail, the run has too few entries.
summary=$(mktemp)
trap 'rm -f "$summary"; wine_stop' EXIT
set +e
ctest -j2 --no-tests=error --output-on-failure 2>&1 | sed 's/\r$//' | tee "$summary" |
  grep -Ev '^ +Start |Test +#[0-9]+: .* Passed +[0-9.]+ sec$'
status=${PIPESTATUS[0]}
set -e
[ "$status" = 0 ] || exit "$status"
floor=$(cat test-entries-at-least)
entries=$(sed -n 's/.* tests failed out of \([0-9][0-9]*\)$/\1/p' "$summary" | tail -n1)
if [ -z "$entries" ] || [ "$entries" -lt "$floor" ]; then
  echo "${entries:-no} tests ran where the sources name at least $floor: a suite was not listed or ran in part"
  exit 1
fi
