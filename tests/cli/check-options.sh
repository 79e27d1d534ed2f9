#!/usr/bin/env bash
# Runs the game binary with options and no display: what it prints where, and its status.
# Usage: check-options.sh TILORA VERSION
set -uo pipefail
binary=$1
version=$2
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
failures=0

# expect ARGS... -- STATUS STDOUT_FIRST_LINE STDERR_LINE
# An empty text means nothing at all on that stream; STDERR_LINE is any whole line of it,
# since libraries may write their own notes there too.
expect() {
  local args=()
  while [ "$1" != -- ]; do args+=("$1"); shift; done
  shift
  local status=$1 first_out=$2 first_err=$3
  # No display at all, so the game could not open a window even if it tried.
  timeout 10 env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER "$binary" "${args[@]}" >"$out" 2>"$err"
  local got=$?
  local got_out got_err err_ok=yes
  got_out=$(head -1 "$out")
  got_err=$(cat "$err")
  if [ -z "$first_err" ]; then
    [ -s "$err" ] && err_ok=no
  else
    grep -Fxq -- "$first_err" "$err" || err_ok=no
  fi
  if [ "$got" != "$status" ] || [ "$got_out" != "$first_out" ] || [ "$err_ok" = no ]; then
    echo "FAIL: tilora ${args[*]}: status $got (want $status)"
    echo "  stdout: $got_out (want: $first_out)"
    echo "  stderr: $got_err (want: $first_err)"
    failures=$((failures + 1))
  fi
}

usage="Usage: tilora [OPTION]"
expect --version -- 0 "tilora $version" ""
expect --help -- 0 "$usage" ""
expect -h -- 0 "$usage" ""
expect --version --help -- 0 "tilora $version" ""
expect --no-animations --version -- 0 "tilora $version" ""
expect --bogus -- 2 "" "tilora: unknown option '--bogus'"
expect --help --bogus -- 2 "" "tilora: unknown option '--bogus'"
expect stray -- 2 "" "tilora: unexpected argument 'stray'"

# The usage after a misuse is the whole usage, on standard error.
timeout 10 env -u DISPLAY "$binary" --bogus >/dev/null 2>"$err"
"$binary" --help >"$out"
if ! diff <(tail -n +2 "$err") "$out" >/dev/null; then
  echo "FAIL: the usage on standard error after a misuse differs from --help"
  failures=$((failures + 1))
fi
for option in --version --no-animations; do
  grep -q -- "$option" "$out" || { echo "FAIL: --help does not list $option"; failures=$((failures + 1)); }
done

# With no option the game tries to start: without a display that is the one-line failure.
expect -- 1 "" "tilora: no display to open the window on (DISPLAY is not set)"
expect --no-animations -- 1 "" "tilora: no display to open the window on (DISPLAY is not set)"

[ "$failures" -eq 0 ] && echo "all option checks passed"
exit $((failures > 0))
