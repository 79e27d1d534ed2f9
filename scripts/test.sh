#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test under ctest, the window tests
# inside a private Xvfb display.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
"$src/scripts/install-deps.sh" build
# Everything else the tests use (Wine, the cross compiler, the input method, lintian...)
# is installed while the game and its tests build; both are done before the first test.
"$src/scripts/install-deps.sh" &
deps=$!
"$src/scripts/build.sh" || { wait "$deps" || true; exit 1; }
wait "$deps"

work=$(mktemp -d)
xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# Xvfb picks a display number nobody uses and says which.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(cat "$work/display")"
# No test reaches the real home: the Windows libraries' cache stays where it is, and
# everything else a test or the game keeps goes to a home of the run's own. Without a
# session bus SDL would start one per game that outlives it.
export TILORA_CACHE=${TILORA_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tilora}
export HOME=$work/home XDG_DATA_HOME=$work/home/.local/share XDG_CONFIG_HOME=$work/home/.config \
  XDG_CACHE_HOME=$work/home/.cache XDG_STATE_HOME=$work/home/.local/state
mkdir -p "$HOME"
export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/no-bus
# Finding rooms broadcasts on every network of the machine: off for every test, window
# test and benchmark. The discovery tests turn it on for games inside network namespaces
# they make themselves.
export TILORA_DISCOVERY=off

cd "$src/build"
# Three at a time: tests/CMakeLists.txt says which build beside the others and which take
# the display in turn.
ctest -j3 --output-on-failure "$@"
