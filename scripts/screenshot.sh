#!/usr/bin/env bash
# Remakes the README's picture from the real game: a private Xvfb, the menu's 单人模式,
# a few slides with XTest keys, then the window captured by ImageMagick's import.
# Usage: scripts/screenshot.sh [path/to/tilora] [output.png]
#        (defaults: build/tilora, built when missing; docs/screenshot.png)
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
binary=${1:-$src/build/tilora}
out=$(realpath -m "${2:-$src/docs/screenshot.png}")
if [ ! -x "$binary" ]; then
  "$src/scripts/install-deps.sh"
  "$src/scripts/build.sh" tilora
fi

# shellcheck source=lib/private-display.sh
source "$src/scripts/lib/private-display.sh"
export TILORA_DISCOVERY=off

"$binary" >"$work/game.log" 2>&1 &
pids+=($!)
window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Tilora$' | head -1)
[ -n "$window" ] || { echo "no game window:" >&2; cat "$work/game.log" >&2; exit 1; }
sleep 1
xdotool mousemove --window "$window" 300 230 click 1  # 单人模式
sleep 0.5
xdotool windowfocus "$window"
# Enough slides to build a few larger tiles, in a corner-keeping order.
for _ in 1 2 3 4 5 6; do
  for key in Left Down Left Down Right Down; do
    xdotool key "$key"
    sleep 0.08
  done
done
xdotool mousemove --window "$window" 590 760  # off the buttons, so none is lit
sleep 0.5
mkdir -p "$(dirname "$out")"
import -window "$window" "$out"
echo "$out"
