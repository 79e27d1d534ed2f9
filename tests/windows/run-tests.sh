#!/usr/bin/env bash
# Cross-builds the game and its unit and network tests for Windows with scripts/windows.sh
# into BUILD_DIR, then runs them through Wine under ctest.
# Usage: run-tests.sh BUILD_DIR
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
build=$1
. "$src/scripts/wine-env.sh"
wine_start
trap wine_stop EXIT
start=$(date +%s)
mkdir -p "$build"
if ! zip=$("$src/scripts/windows.sh" --tests "$build" 2>"$build/windows.log" | tail -n1); then
  tail -n 60 "$build/windows.log"
  echo "the Windows build failed; its whole log: $build/windows.log"
  exit 1
fi
echo "Windows build in $(( $(date +%s) - start )) s: $zip"
cd "$build"
# Failures in full and the summary; Wine ends console lines with CRLF. The network cases
# mostly wait on their peers, so two run side by side.
ctest -j2 --output-on-failure --repeat until-pass:2 2>&1 | sed 's/\r$//' | grep -Ev '^ +Start |Test +#[0-9]+: .* Passed +[0-9.]+ sec$'
