# Sourced by the scripts that run the game on a display of their own: a work folder with a
# home for the game and a private Xvfb in DISPLAY, both gone at exit together with every
# process listed in `pids` (its whole group, for one started as a group's leader).
work=$(mktemp -d)
# The game keeps its games in the user's data folder: give it a home of its own.
export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share"
mkdir -p "$HOME"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -- "-$pid" 2>/dev/null || kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1024x800x24 -nolisten tcp -noreset 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(cat "$work/display")"
