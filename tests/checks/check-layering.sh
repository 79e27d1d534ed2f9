#!/usr/bin/env bash
# Fails when an include under game/ runs from a lower layer's folder up to a higher one, or
# when a layer above the window reaches SDL directly. Layers, lowest first, by folder:
#   0 base     points, colours, events and keys, texts, UTF-8, console lines, threads, timers,
#              locks, kept files
#   1 wire     wire/ packets, sockets, outboxes, joins, names, HTTP and WebSocket
#   1 paint    paint/ canvas, fonts' interface, palette, widgets, QR codes
#   1 board    board/ the board's types and the slide as a pure function
#   2 store    store/ the kept file's format and its writer
#   3 record   game_tilora.*
#   4 rules    rules/ moves, random tiles, turns
#   5 keep     keep/ the record's kept games
#   6 net      net/ network operations on the record
#   7 screens  screens/
#   8 app      app/ SDL translation, window, fonts, frame loop, main
# A file may include its own layer's files or those of a lower rank.
# Usage: check-layering.sh [GAME_DIR]
set -euo pipefail
game=${1:-$(cd "$(dirname "$0")/../../game" && pwd)}

layer_of() {
    case $1 in
        base/*) echo "0 base" ;;
        paint/*) echo "1 paint" ;;
        wire/*) echo "1 wire" ;;
        board/*) echo "1 board" ;;
        store/*) echo "2 store" ;;
        game_tilora.*) echo "3 record" ;;
        rules/*) echo "4 rules" ;;
        keep/*) echo "5 keep" ;;
        net/*) echo "6 net" ;;
        screens/*) echo "7 screens" ;;
        app/*) echo "8 app" ;;
        *) echo "" ;;
    esac
}

faults=0
while IFS= read -r file; do
    rel=${file#"$game"/}
    read -r rank group <<<"$(layer_of "$rel")" || true
    if [ -z "${rank:-}" ]; then
        echo "$rel: in no layer"
        faults=$((faults + 1))
        continue
    fi
    while IFS= read -r target; do
        [ -e "$game/$target" ] || continue  # a system or library header
        read -r target_rank target_group <<<"$(layer_of "$target")" || true
        if [ -z "${target_rank:-}" ]; then continue; fi
        if [ "$target_group" != "$group" ] && [ "$target_rank" -ge "$rank" ]; then
            echo "$rel ($group) includes $target ($target_group)"
            faults=$((faults + 1))
        fi
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
    if [ "$rank" -lt 8 ] && [ "$group" != paint ] && grep -qE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<SDL2?/' "$file"; then
        echo "$rel ($group) includes SDL"
        faults=$((faults + 1))
    fi
done < <(find "$game" -type f \( -name '*.h' -o -name '*.cpp' \) | sort)

if [ "$faults" -gt 0 ]; then
    echo "$faults include(s) against the layering" >&2
    exit 1
fi
echo "layering: every include runs downwards"
