#!/usr/bin/env bash
# Time from a fresh clone to the game's first window with scripts/play.sh, under a
# private Xvfb; the Debian packages are expected to be installed already.
# Usage: bench/measure-first-window.sh [revision]    (default: HEAD)
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
revision=${1:-HEAD}
command -v xdotool >/dev/null || { echo "xdotool is missing (scripts/install-deps.sh)" >&2; exit 1; }

# shellcheck source=../scripts/lib/private-display.sh
source "$src/scripts/lib/private-display.sh"

start=${EPOCHREALTIME/[.,]/}
git clone -q "$src" "$work/clone"
git -C "$work/clone" checkout -q "$revision"
set -m  # play.sh in its own process group, so that the build and the game stop together
"$work/clone/scripts/play.sh" >"$work/play.log" 2>&1 &
pids+=($!)
set +m
timeout 1800 xdotool search --sync --name '^Tilora$' >/dev/null || { echo "no window; play.sh said:" >&2; tail -20 "$work/play.log" >&2; exit 1; }
end=${EPOCHREALTIME/[.,]/}
us=$((end - start))
printf 'fresh clone of %s to the first window: %d.%d s\n' "$(git -C "$work/clone" rev-parse --short HEAD)" \
  $((us / 1000000)) $((us / 100000 % 10))
