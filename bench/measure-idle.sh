#!/usr/bin/env bash
# CPU and resident memory of the game idling on the menu (also with a game controller
# plugged in), the play screen and the room screen, and while a slide or a remote state arrives once a second, next to a bare SDL
# window that fills and presents 60 frames a second, all under one private Xvfb.
# CPU time comes from /proc/PID/stat, memory from VmRSS in /proc/PID/status, and the
# presents from a preloaded probe that counts them (measure-present-probe.c). The bare
# window is measured twice: presenting every frame, and only waiting for input once a
# frame, which is as little as a window that answers within a frame can do.
# Several game binaries (say, before and after a change) are measured one after the other
# in the same run, each against the same bare window.
# With --scale S the game draws at S times its size (TILORA_SCALE) on a screen large enough.
# Run as root, each binary is also measured on the connection screen while it looks for
# rooms on the local network, next to a room it finds, both games inside a network namespace
# of the script's own whose only network is a veth pair inside it: no question leaves the machine.
# Usage: bench/measure-idle.sh [--seconds N] [--scale S] [path/to/tilora ...]
# Targets: idle under 0.3 % of one core and under the bare window, RSS < 40 MB.
set -euo pipefail
# Everywhere else the games must not broadcast.
export TILORA_DISCOVERY=off
here=$(cd "$(dirname "$0")" && pwd)
seconds=10
scale=1
binaries=()
while [ $# -gt 0 ]; do
  case $1 in
    --seconds) seconds=$2; shift 2 ;;
    --scale) scale=$2; shift 2 ;;
    *) binaries+=("$(realpath "$1")"); shift ;;
  esac
done
[ ${#binaries[@]} -gt 0 ] || binaries=("$(realpath "$here/../build/tilora")")
for binary in "${binaries[@]}"; do
  [ -x "$binary" ] || { echo "no game binary at $binary" >&2; exit 1; }
done
command -v xdotool >/dev/null || { echo "xdotool is missing (scripts/install-deps.sh)" >&2; exit 1; }

screen=$(awk -v s="$scale" 'BEGIN { w = int(600 * s) + 424; h = int(770 * s) + 30
                                     printf "%dx%d", (w > 1024 ? w : 1024), (h > 800 ? h : 800) }')
DISPLAY_SCREEN=${screen}x24
# shellcheck source=../scripts/lib/private-display.sh
source "$here/../scripts/lib/private-display.sh"
ns=""
drop_namespace() { [ -z "$ns" ] || ip netns del "$ns" 2>/dev/null; }
at_exit+=(drop_namespace)

# The namespace's network: a veth pair with both ends inside it, one of them with a private
# address, so the questions have a broadcast address to go to and nowhere to arrive.
make_namespace() {
  ip netns add "tilora-idle-$$" 2>/dev/null || return 1
  ns="tilora-idle-$$"
  ip -n "$ns" link set lo up &&
    ip -n "$ns" link add idle0 type veth peer name idle1 &&
    ip -n "$ns" addr add 10.199.0.1/24 brd + dev idle0 &&
    ip -n "$ns" link set idle0 up && ip -n "$ns" link set idle1 up
}
if [ "$(id -u)" != 0 ] || ! command -v ip >/dev/null || ! make_namespace; then
  [ -z "$ns" ] || ip netns del "$ns"
  ns=""
  echo "not measuring the search for rooms: it needs root for a network namespace"
fi

gcc -O2 -shared -fPIC -o "$work/probe.so" "$here/measure-present-probe.c" -ldl
gcc -O2 -o "$work/bare" "$here/measure-bare-window.c" $(sdl2-config --cflags --libs)

# A guest that joins the room on PORT and, once a second, takes or leaves seat 2: a
# remote state that changes what the room screen shows.
cat >"$work/guest.py" <<'PY'
import json, socket, struct, sys, time, uuid
sock = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
def send(kind, payload):
    body = json.dumps({"mid": uuid.uuid4().hex, "type": kind, "seq": 0, "ack": 0, "payload": payload},
                      ensure_ascii=False).encode()
    sock.sendall(struct.pack(">I", len(body)) + body)
def receive():
    def exact(n):
        data = b""
        while len(data) < n:
            chunk = sock.recv(n - len(data))
            if not chunk: sys.exit(0)
            data += chunk
        return data
    return json.loads(exact(struct.unpack(">I", exact(4))[0]))
send("connect", {"id": "guest"})
players = receive()["payload"]["players"]
sock.setblocking(False)
for k in range(10 ** 6):
    time.sleep(1)
    try:
        while sock.recv(65536): pass  # whatever the host sends back is dropped
    except BlockingIOError:
        pass
    players["2"] = "guest" if k % 2 == 0 else None
    send("content", {"players": players})
PY

ticks_per_second=$(getconf CLK_TCK)

# Read with shell built-ins only, so the samples are not late by a fork.
cpu_ticks() {  # utime + stime, fields 14 and 15 of /proc/PID/stat
  local line fields
  read -r line < "/proc/$1/stat"
  read -r -a fields <<< "${line##*) }"
  echo $((fields[11] + fields[12]))
}
presents() { local n=0; [ -s "$1" ] && read -r n < "$1"; echo "$n"; }

# measure LABEL PID COUNT_FILE: CPU per second, share of one core, presents a second, RSS.
measure() {
  local label=$1 pid=$2 count=$3
  local t0 c0 f0 t1 c1 f1
  c0=$(cpu_ticks "$pid"); f0=$(presents "$count"); t0=${EPOCHREALTIME/[.,]/}
  sleep "$seconds"
  c1=$(cpu_ticks "$pid"); f1=$(presents "$count"); t1=${EPOCHREALTIME/[.,]/}
  local rss_kb
  rss_kb=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status")
  awk -v label="$label" -v us=$((t1 - t0)) -v ticks=$((c1 - c0)) -v hz="$ticks_per_second" \
      -v frames=$((f1 - f0)) -v rss="$rss_kb" 'BEGIN {
    cpu_ms = ticks * 1000 / hz
    printf "%-30s %7.2f ms CPU/s  %6.2f %% of a core  %5.1f presents/s  RSS %5.1f MB\n",
           label, cpu_ms * 1e6 / us, cpu_ms * 100000 / us, frames * 1e6 / us, rss / 1024 }'
}

started=""
start() {  # start COUNT_FILE COMMAND...: runs the command with the probe; its pid in $started
  local count=$1; shift
  LD_PRELOAD="$work/probe.so" PROBE_COUNT_FILE="$count" "$@" >/dev/null 2>"$work/stderr" &
  started=$!
  pids+=("$started")
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores; $seconds s a figure; scale $scale"
start "$work/bare.count" "$work/bare"
bare=$started
sleep 2
measure "bare window" "$bare" "$work/bare.count"
kill "$bare"; wait "$bare" 2>/dev/null || true
rm -f "$work/bare.count"
start "$work/bare.count" "$work/bare" wait
bare=$started
sleep 2
measure "bare window, waiting only" "$bare" "$work/bare.count"
kill "$bare"; wait "$bare" 2>/dev/null || true

for binary in "${binaries[@]}"; do
  echo "$binary"
  rm -f "$work/game.count"
  start "$work/game.count" env TILORA_SCALE="$scale" "$binary"
  game=$started
  window=$(xdotool search --sync --onlyvisible --name '^Tilora$' | head -1)
  at() {  # a point of the 600 x 770 layout
    xdotool mousemove --window "$window" $(awk -v s="$scale" -v x="$1" -v y="$2" 'BEGIN { print int(x * s + 0.5), int(y * s + 0.5) }')
  }
  park() { at 5 765; }  # clear of every button
  xdotool windowfocus --sync "$window"  # keys go where the focus is
  sleep 2; park; sleep 1
  measure "  menu, idle" "$game" "$work/game.count"

  at 300 230; xdotool click 1; park  # "单人模式"
  sleep 1
  measure "  play, idle" "$game" "$work/game.count"
  ( keys=(Left Up Right Down); k=0
    while :; do xdotool key "${keys[k++ % 4]}"; sleep 1; done ) &
  slider=$!; pids+=("$slider")
  sleep 1.5
  measure "  play, a slide a second" "$game" "$work/game.count"
  kill "$slider"; wait "$slider" 2>/dev/null || true

  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  at 110 200; xdotool click 1; sleep 0.3          # "返回菜单"
  at 300 330; xdotool click 1; sleep 0.3          # "双人联机"
  at 300 320; xdotool click 1; sleep 0.3          # the address box
  xdotool type --delay 30 ":$port"; sleep 0.3
  at 300 500; xdotool click 1; park; sleep 1      # "创建房间"
  measure "  room, idle" "$game" "$work/game.count"
  python3 "$work/guest.py" "$port" &
  guest=$!; pids+=("$guest")
  sleep 1.5
  measure "  room, a remote state a second" "$game" "$work/game.count"
  kill "$guest"; wait "$guest" 2>/dev/null || true

  kill -TERM "$game"  # SDL turns it into a close request
  status=0; wait "$game" || status=$?
  echo "  ended with status $status on a close request"

  # The same menu with a game controller plugged in: SDL's virtual one, which the game
  # attaches when TILORA_TEST_PAD names a file of presses (none here).
  : >"$work/pad"
  rm -f "$work/game.count"
  start "$work/game.count" env TILORA_SCALE="$scale" TILORA_TEST_PAD="$work/pad" "$binary"
  game=$started
  xdotool search --sync --onlyvisible --pid "$game" --name '^Tilora$' >/dev/null
  sleep 2
  measure "  menu, idle, a pad plugged in" "$game" "$work/game.count"
  kill -TERM "$game"; wait "$game" 2>/dev/null || true

  if [ -n "$ns" ]; then
    in_ns=(ip netns exec "$ns" env TILORA_DISCOVERY=on HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
           XDG_CACHE_HOME="$work/home/.cache" XDG_DATA_HOME="$work/home/.local/share")
    rm -f "$work/host.count"
    start "$work/host.count" "${in_ns[@]}" "$binary"
    host=$started
    window=$(xdotool search --sync --all --onlyvisible --pid "$host" --name '^Tilora$' | head -1)
    at 300 330; xdotool click 1; sleep 0.3          # "双人联机"
    at 300 500; xdotool click 1; park; sleep 0.5    # "创建房间"
    rm -f "$work/game.count"
    start "$work/game.count" "${in_ns[@]}" "$binary"
    game=$started
    window=$(xdotool search --sync --all --onlyvisible --pid "$game" --name '^Tilora$' | head -1)
    xdotool windowfocus --sync "$window"
    at 300 330; xdotool click 1; park; sleep 3      # "双人联机": asking, and the room found
    measure "  connect, finding rooms" "$game" "$work/game.count"
    measure "  room, answering the search" "$host" "$work/host.count"
    kill -TERM "$game" "$host"; wait "$game" "$host" 2>/dev/null || true
  fi
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
