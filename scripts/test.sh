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

# No test reaches the real home: the Windows libraries' cache stays where it is, and
# everything else a test or the game keeps goes to a home of the run's own. Without a
# session bus SDL would start one per game that outlives it.
export TILORA_CACHE=${TILORA_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tilora}
DISPLAY_SCREEN=1920x1080x24
# shellcheck source=lib/private-display.sh
source "$src/scripts/lib/private-display.sh"
export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/no-bus
# Finding rooms broadcasts on every network of the machine: off for every test, window
# test and benchmark. The discovery tests turn it on for games inside network namespaces
# they make themselves.
export TILORA_DISCOVERY=off

cd "$src/build"
# Three at a time: tests/CMakeLists.txt says which build beside the others and which take
# the display in turn.
ctest -j3 --no-tests=error --output-on-failure "$@"
