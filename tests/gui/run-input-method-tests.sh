#!/usr/bin/env bash
# Runs the input method's window tests (*InputMethod.*) under IBus with its pinyin engine
# in Chinese mode, on a display, a session bus and a home of their own.
# Exits 77 (skipped) with the reason when the input method cannot be started.
# Usage: run-input-method-tests.sh GUI_TEST_BINARY
set -euo pipefail
tests=$1
skip() { echo "skipped: $*"; exit 77; }
for tool in Xvfb dbus-daemon ibus-daemon ibus; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/install-deps.sh installs it)"
done
[ -e /usr/libexec/ibus-engine-libpinyin ] || skip "ibus-libpinyin is not installed"

work=$(mktemp -d)
xvfb=""; bus=""; daemon=""
cleanup() {
  set +e
  # The pinyin engine saves its user dictionary under the home as it quits: the home goes
  # only once the whole group of the daemon is gone.
  if [ -n "$daemon" ]; then
    kill -- "-$daemon" 2>/dev/null
    for _ in $(seq 50); do kill -0 -- "-$daemon" 2>/dev/null || break; sleep 0.1; done
    kill -KILL -- "-$daemon" 2>/dev/null
  fi
  [ -n "$bus" ] && kill "$bus" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work" || echo "left behind: $work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$work/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || skip "Xvfb did not start"
export DISPLAY=":$(cat "$work/display")"
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_CACHE_HOME=$work/home/.cache \
       XDG_DATA_HOME=$work/home/.local/share XDG_STATE_HOME=$work/home/.local/state XDG_RUNTIME_DIR=$work/run
mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"

dbus-daemon --session --fork --print-address=3 --print-pid=4 3>"$work/bus.addr" 4>"$work/bus.pid"
bus=$(cat "$work/bus.pid")
export DBUS_SESSION_BUS_ADDRESS=$(cat "$work/bus.addr")
# ibus-daemon quits when its parent does: a shell of its own stays with it.
setsid sh -c 'ibus-daemon -rx --panel disable --emoji-extension disable & wait' </dev/null >/dev/null 2>&1 &
daemon=$!
for _ in $(seq 100); do ibus list-engine >/dev/null 2>&1 && break; sleep 0.1; done
ibus list-engine >/dev/null 2>&1 || skip "ibus-daemon did not answer"
ibus engine libpinyin >/dev/null 2>&1 || true  # exits 1 even when it worked
[ "$(ibus engine 2>/dev/null)" = libpinyin ] || skip "the libpinyin engine did not start"

# The tests watch the input method's own bus for where the game asks for its candidates.
TILORA_TEST_IBUS_ADDRESS=$(ibus address)
export XMODIFIERS=@im=ibus SDL_IM_MODULE=ibus GTK_IM_MODULE=ibus TILORA_TEST_INPUT_METHOD=ibus TILORA_TEST_IBUS_ADDRESS
"$tests" --gtest_filter='*InputMethod.*'
