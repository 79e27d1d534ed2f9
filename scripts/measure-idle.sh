#!/usr/bin/env bash
# CPU per frame and resident memory of the game idling on the menu and on the play
# screen, next to a bare SDL window presenting 60 frames a second, under a private Xvfb.
# CPU time comes from /proc/PID/stat, memory from VmRSS in /proc/PID/status, and the
# frames from a preloaded probe that counts presents (measure-present-probe.c).
# Usage: scripts/measure-idle.sh [path/to/tilora] [seconds]
# Targets: CPU per frame under 2 × the bare window's (under 3 % of one core), RSS < 40 MB.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
binary=$(realpath "${1:-$here/../build/tilora}")
seconds=${2:-10}
[ -x "$binary" ] || { echo "no game binary at $binary" >&2; exit 1; }
command -v xdotool >/dev/null || { echo "xdotool is missing (scripts/install-deps.sh)" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

gcc -O2 -shared -fPIC -o "$work/probe.so" "$here/measure-present-probe.c" -ldl
gcc -O2 -o "$work/bare" "$here/measure-bare-window.c" $(sdl2-config --cflags --libs)

Xvfb -displayfd 3 -screen 0 1024x800x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(cat "$work/display")"
ticks_per_second=$(getconf CLK_TCK)

# Read with shell built-ins only, so the samples are not late by a fork.
cpu_ticks() {  # utime + stime, fields 14 and 15 of /proc/PID/stat
  local line fields
  read -r line < "/proc/$1/stat"
  read -r -a fields <<< "${line##*) }"
  echo $((fields[11] + fields[12]))
}
frames() { local n=0; [ -s "$1" ] && read -r n < "$1"; echo "$n"; }

# measure LABEL PID COUNT_FILE: prints CPU per frame, share of one core, frame rate, RSS.
measure() {
  local label=$1 pid=$2 count=$3
  local t0 c0 f0 t1 c1 f1
  c0=$(cpu_ticks "$pid"); f0=$(frames "$count"); t0=${EPOCHREALTIME/[.,]/}
  sleep "$seconds"
  c1=$(cpu_ticks "$pid"); f1=$(frames "$count"); t1=${EPOCHREALTIME/[.,]/}
  local rss_kb
  rss_kb=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status")
  awk -v label="$label" -v us=$((t1 - t0)) -v ticks=$((c1 - c0)) -v hz="$ticks_per_second" \
      -v frames=$((f1 - f0)) -v rss="$rss_kb" 'BEGIN {
    cpu_ms = ticks * 1000 / hz
    printf "%-14s %6.3f ms CPU/frame  %5.2f %% of a core  %5.1f fps  RSS %5.1f MB\n",
           label, frames ? cpu_ms / frames : 0, cpu_ms * 100000 / us, frames * 1e6 / us, rss / 1024 }'
}

started=""
start() {  # start COUNT_FILE COMMAND...: runs the command with the probe; its pid in $started
  local count=$1; shift
  LD_PRELOAD="$work/probe.so" PROBE_COUNT_FILE="$count" "$@" >/dev/null 2>"$work/stderr" &
  started=$!
  pids+=("$started")
}

start "$work/bare.count" "$work/bare"
bare=$started
sleep 2
measure "bare window" "$bare" "$work/bare.count"
kill "$bare"; wait "$bare" 2>/dev/null || true

start "$work/game.count" "$binary"
game=$started
window=$(xdotool search --sync --onlyvisible --name '^Tilora$' | head -1)
sleep 2
measure "game, menu" "$game" "$work/game.count"
xdotool mousemove --window "$window" 300 230 click 1  # "单人模式"
sleep 1
measure "game, play" "$game" "$work/game.count"
kill -TERM "$game"  # SDL turns it into a close request
status=0; wait "$game" || status=$?
echo "game ended with status $status on a close request"
