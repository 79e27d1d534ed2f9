#!/usr/bin/env bash
# Time from exec of the game to the end of its first presented frame, under a private
# Xvfb. A preloaded probe (measure-present-probe.c) notes the clock at the first present
# and ends the process there; the game has no hook of its own for this.
# Usage: scripts/measure-startup.sh [path/to/tilora] [runs]    (target: 300 ms)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
binary=$(realpath "${1:-$here/../build/tilora}")
runs=${2:-10}
[ -x "$binary" ] || { echo "no game binary at $binary" >&2; exit 1; }

work=$(mktemp -d)
xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

gcc -O2 -shared -fPIC -o "$work/probe.so" "$here/measure-present-probe.c" -ldl
Xvfb -displayfd 3 -screen 0 1024x800x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
display=":$(cat "$work/display")"

times=()
for i in $(seq "$runs"); do
  start=${EPOCHREALTIME/[.,]/}  # microseconds, taken just before the fork and exec
  DISPLAY=$display LD_PRELOAD="$work/probe.so" PROBE_FIRST_FRAME_EXIT=1 "$binary" >/dev/null 2>"$work/err" || true
  end=$(sed -n 's/^first_frame_ns=//p' "$work/err")
  [ -n "$end" ] || { echo "run $i: no frame presented:" >&2; cat "$work/err" >&2; exit 1; }
  ms=$(( (end / 1000 - start) / 100 ))
  times+=("$ms")
  printf 'run %2d: %d.%d ms\n' "$i" $((ms / 10)) $((ms % 10))
done
sorted=($(printf '%s\n' "${times[@]}" | sort -n))
median=${sorted[$(( ${#sorted[@]} / 2 ))]}
printf 'first frame after exec: min %d.%d ms, median %d.%d ms, max %d.%d ms (target 300 ms)\n' \
  $((sorted[0] / 10)) $((sorted[0] % 10)) $((median / 10)) $((median % 10)) \
  $((sorted[-1] / 10)) $((sorted[-1] % 10))
