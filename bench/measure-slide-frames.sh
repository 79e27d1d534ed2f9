#!/usr/bin/env bash
# The pace of the frames while tiles move: a single-player game under a private Xvfb takes
# N slides (50 by default), one every 0.4 s, and a preloaded probe (measure-present-probe.c)
# notes the time of every present. Presents closer than 100 ms to each other belong to one
# slide's motion; the intervals inside those runs are what a player sees as the motion's
# frame rate. Also prints the game's CPU time over the whole run.
# Usage: bench/measure-slide-frames.sh [--slides N] [path/to/tilora]
# Target: every interval near 16.7 ms, the 99th percentile under 17.5 ms on a quiet machine.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
slides=50
binary=$(realpath "$here/../build/tilora")
while [ $# -gt 0 ]; do
  case $1 in
    --slides) slides=$2; shift 2 ;;
    *) binary=$(realpath "$1"); shift ;;
  esac
done
[ -x "$binary" ] || { echo "no game binary at $binary" >&2; exit 1; }
command -v xdotool >/dev/null || { echo "xdotool is missing (scripts/install-deps.sh)" >&2; exit 1; }

# shellcheck source=../scripts/lib/private-display.sh
source "$here/../scripts/lib/private-display.sh"
gcc -O2 -shared -fPIC -o "$work/probe.so" "$here/measure-present-probe.c" -ldl

LD_PRELOAD="$work/probe.so" PROBE_TIMES_FILE="$work/times" "$binary" >/dev/null 2>"$work/stderr" &
game=$!
pids+=("$game")
window=$(xdotool search --sync --onlyvisible --name '^Tilora$' | head -1)
xdotool windowfocus --sync "$window"
sleep 1
xdotool mousemove --window "$window" 300 230 click 1  # "单人模式"
xdotool mousemove --window "$window" 5 765
sleep 1
: >"$work/times"

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
ticks0=$(awk '{ print $14 + $15 }' "/proc/$game/stat")
keys=(Left Up Right Down)
for k in $(seq 0 $((slides - 1))); do
  xdotool key "${keys[k % 4]}"
  sleep 0.4
done
ticks1=$(awk '{ print $14 + $15 }' "/proc/$game/stat")
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

# Intervals inside runs of presents, sorted; the count of runs goes last, marked.
sort -n "$work/times" |
  awk 'NR > 1 { gap = ($1 - last) / 1e6; if (gap < 100) print gap; else runs++ } { last = $1 } END { print "runs", runs + 1 }' |
  sort -g |
  awk -v slides="$slides" -v ticks=$((ticks1 - ticks0)) -v hz="$(getconf CLK_TCK)" '
    $1 == "runs" { runs = $2; next }
    { d[++n] = $1 }
    END {
      if (n == 0) { print "no frames while tiles moved"; exit 1 }
      printf "%d slides, %d runs of frames, %d intervals between presents while tiles moved\n", slides, runs, n
      printf "interval ms: median %.2f  p90 %.2f  p99 %.2f  max %.2f\n", d[int(n * 0.5) + 1], d[int(n * 0.9) + 1], d[int(n * 0.99) + 1], d[n]
      printf "game CPU over the run: %.0f ms (%.1f ms a slide)\n", ticks * 1000 / hz, ticks * 1000 / hz / slides
    }'
kill -TERM "$game"
wait "$game" 2>/dev/null || true
