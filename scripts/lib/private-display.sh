# Sourced by whatever runs the game on a display of its own: a work folder `work` with a
# home inside it (HOME and the XDG folders) and a private Xvfb in DISPLAY, on a number
# Xvfb itself finds free. At exit, the commands in `at_exit` run first; then every process
# in `pids` is ended (its whole group, for one started as a group's leader) and the folder
# goes. DISPLAY_SCREEN sets the screen (1024x800x24 by default). Returns 1 when Xvfb does
# not start.
work=$(mktemp -d)
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_CACHE_HOME=$work/home/.cache \
  XDG_DATA_HOME=$work/home/.local/share XDG_STATE_HOME=$work/home/.local/state
mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME"
pids=()
at_exit=()
cleanup() {
  set +e
  for command in "${at_exit[@]}"; do $command; done
  for pid in "${pids[@]}"; do kill -- "-$pid" 2>/dev/null || kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work" || echo "left behind: $work" >&2
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 "${DISPLAY_SCREEN:-1024x800x24}" -nolisten tcp -noreset 3>"$work/display" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; return 1; }
export DISPLAY=":$(cat "$work/display")"
