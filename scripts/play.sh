#!/usr/bin/env bash
# Installs what is missing, builds and starts the game.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
"$src/scripts/install-deps.sh"
"$src/scripts/build.sh"
exec "$src/build/tilora"
