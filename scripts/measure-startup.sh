#!/usr/bin/env bash
# Time from exec of the game to the end of its first presented frame, under a private
# Xvfb, next to the same time for a bare SDL window (measure-bare-window.c) taken in
# turns with it. A preloaded probe (measure-present-probe.c) notes the clock at the first
# present and ends the process there; the game has no hook of its own for this.
# Usage: scripts/measure-startup.sh [path/to/tilora] [runs]    (target: 300 ms)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
binary=$(realpath "${1:-$here/../build/tilora}")
runs=${2:-10}
[ -x "$binary" ] || { echo "no game binary at $binary" >&2; exit 1; }

work=$(mktemp -d)
# The game keeps its games in the user's data folder: give it a home of its own.
export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share"
mkdir -p "$HOME"
xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

gcc -O2 -shared -fPIC -o "$work/probe.so" "$here/measure-present-probe.c" -ldl
gcc -O2 -o "$work/bare" "$here/measure-bare-window.c" $(sdl2-config --cflags --libs)
Xvfb -displayfd 3 -screen 0 1024x800x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
display=":$(cat "$work/display")"

# first_frame PROGRAM: tenths of a millisecond from just before the fork to the present.
first_frame() {
  local start end
  start=${EPOCHREALTIME/[.,]/}
  DISPLAY=$display LD_PRELOAD="$work/probe.so" PROBE_FIRST_FRAME_EXIT=1 "$1" >/dev/null 2>"$work/err" || true
  end=$(sed -n 's/^first_frame_ns=//p' "$work/err")
  [ -n "$end" ] || { echo "$1: no frame presented:" >&2; cat "$work/err" >&2; exit 1; }
  echo $(( (end / 1000 - start) / 100 ))
}

ms() { printf '%d.%d ms' $(($1 / 10)) $(($1 % 10)); }

summary() {  # summary LABEL TIMES...
  local label=$1; shift
  local sorted
  sorted=($(printf '%s\n' "$@" | sort -n))
  echo "$label: min $(ms "${sorted[0]}"), median $(ms "${sorted[$(( ${#sorted[@]} / 2 ))]}"), max $(ms "${sorted[-1]}")"
}

game_times=()
bare_times=()
for i in $(seq "$runs"); do
  game_times+=("$(first_frame "$binary")")
  bare_times+=("$(first_frame "$work/bare")")
  echo "run $i: game $(ms "${game_times[-1]}"), bare window $(ms "${bare_times[-1]}")"
done
summary "game, first frame after exec (target 300 ms)" "${game_times[@]}"
summary "bare SDL window, first frame after exec" "${bare_times[@]}"
