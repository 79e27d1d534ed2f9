#!/usr/bin/env bash
# Runs the input method's window tests (*InputMethod.*) under IBus with its pinyin engine
# in Chinese mode, on a display, a session bus and a home of their own.
# Exits 77 (skipped) with the reason when a part of the input method is not installed;
# where everything is, a step that fails fails the run with its reason, and so does a run
# in which fewer than all three tests pass or one skips.
# Usage: run-input-method-tests.sh GUI_TEST_BINARY
set -euo pipefail
tests=$1
skip() { echo "skipped: $*"; exit 77; }
fail() { echo "failed: $*"; exit 1; }
for tool in Xvfb dbus-daemon ibus-daemon ibus; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/install-deps.sh installs it)"
done
[ -e /usr/libexec/ibus-engine-libpinyin ] || skip "ibus-libpinyin is not installed"

src=$(cd "$(dirname "$0")/../.." && pwd)
DISPLAY_SCREEN=1280x1024x24
# shellcheck source=../../scripts/lib/private-display.sh
source "$src/scripts/lib/private-display.sh" || fail "Xvfb did not start"
export XDG_RUNTIME_DIR=$work/run
mkdir -m 700 "$XDG_RUNTIME_DIR"
daemon=""
# The pinyin engine saves its user dictionary under the home as it quits: the home goes
# only once the whole group of the daemon is gone.
stop_daemon() {
  [ -n "$daemon" ] || return 0
  kill -- "-$daemon" 2>/dev/null
  for _ in $(seq 50); do kill -0 -- "-$daemon" 2>/dev/null || break; sleep 0.1; done
  kill -KILL -- "-$daemon" 2>/dev/null
}
at_exit+=(stop_daemon)

dbus-daemon --session --fork --print-address=3 --print-pid=4 3>"$work/bus.addr" 4>"$work/bus.pid"
pids+=("$(cat "$work/bus.pid")")
export DBUS_SESSION_BUS_ADDRESS=$(cat "$work/bus.addr")
# ibus-daemon quits when its parent does: a shell of its own stays with it.
setsid sh -c 'ibus-daemon -rx --panel disable --emoji-extension disable & wait' </dev/null >/dev/null 2>&1 &
daemon=$!
for _ in $(seq 100); do ibus list-engine >/dev/null 2>&1 && break; sleep 0.1; done
ibus list-engine >/dev/null 2>&1 || fail "ibus-daemon did not answer within 10 s"
ibus engine libpinyin >/dev/null 2>&1 || true  # exits 1 even when it worked
[ "$(ibus engine 2>/dev/null)" = libpinyin ] || fail "the libpinyin engine did not start: ibus engine says \"$(ibus engine 2>&1)\""

# The tests watch the input method's own bus for where the game asks for its candidates.
TILORA_TEST_IBUS_ADDRESS=$(ibus address)
export XMODIFIERS=@im=ibus SDL_IM_MODULE=ibus GTK_IM_MODULE=ibus TILORA_TEST_INPUT_METHOD=ibus TILORA_TEST_IBUS_ADDRESS
"$src/tests/support/tests-ran.sh" 3 "$tests" --gtest_filter='*InputMethod.*'
