#!/usr/bin/env bash
# Runs a GoogleTest program and passes its output and exit status on; a run that exits 0
# still fails when fewer than MINIMUM tests ran (a filter that matches nothing, a
# renamed suite) or when any test skipped (a setup step that gave up), unless skips are
# allowed. The program's output may go through Wine: lines may end with CR.
# Usage: tests-ran.sh [--skips-allowed] MINIMUM COMMAND [ARG...]
set -uo pipefail
skips_allowed=0
if [ "${1:-}" = --skips-allowed ]; then
  skips_allowed=1
  shift
fi
minimum=$1
shift
log=$(mktemp)
trap 'rm -f "$log"' EXIT
"$@" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
[ "$status" = 0 ] || exit "$status"

ran=$(sed -n 's/^\[==========\] \([0-9][0-9]*\) tests\? from .* ran\..*/\1/p' "$log" | tail -n1)
if [ -z "$ran" ] || [ "$ran" -lt "$minimum" ]; then
  echo "tests-ran: ${ran:-no} tests ran where at least $minimum were expected: $*"
  exit 1
fi
if [ $skips_allowed = 0 ] && grep -q '^\[  SKIPPED \] ' "$log"; then
  echo "tests-ran: these tests skipped, though everything they need is there: $*"
  grep '^\[  SKIPPED \] [^0-9]' "$log" | sed 's/\r$//; s/ ([0-9]* ms)$//' | sort -u
  exit 1
fi
