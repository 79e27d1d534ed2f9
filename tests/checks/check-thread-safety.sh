#!/usr/bin/env bash
# Compiles the sources that take the record's guard or a server's lock with clang's
# thread-safety analysis, its warnings as errors. Syntax only: nothing is generated.
# Usage: check-thread-safety.sh [GAME_DIR]
set -euo pipefail
game=${1:-$(cd "$(dirname "$0")/../../game" && pwd)}
cd "$game"
files=(game_tilora.cpp rules/*.cpp screens/*.cpp net/integrated_server.cpp net/room.cpp net/client_link.cpp
       net/snapshot.cpp net/discovery.cpp keep/kept_game.cpp)
printf '%s\n' "${files[@]}" |
    xargs -P2 -I{} "${CLANGXX:-clang++}" -fsyntax-only -std=c++20 -Wthread-safety -Werror -I. {}
echo "thread safety: ${#files[@]} files clean"
