#!/usr/bin/env bash
# Time from exec of the game to the end of its first presented frame, under a private
# Xvfb, next to the same time for a bare SDL window (measure-bare-window.c) taken in
# turns with it. A preloaded probe (measure-present-probe.c) notes the clock at the first
# present and ends the process there; the game has no hook of its own for this.
# Usage: bench/measure-startup.sh [path/to/tilora] [runs]    (target: 300 ms)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
binary=$(realpath "${1:-$here/../build/tilora}")
runs=${2:-10}
[ -x "$binary" ] || { echo "no game binary at $binary" >&2; exit 1; }

# shellcheck source=../scripts/lib/private-display.sh
source "$here/../scripts/lib/private-display.sh"

gcc -O2 -shared -fPIC -o "$work/probe.so" "$here/measure-present-probe.c" -ldl
gcc -O2 -o "$work/bare" "$here/measure-bare-window.c" $(sdl2-config --cflags --libs)
display=$DISPLAY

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
