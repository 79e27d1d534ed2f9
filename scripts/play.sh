#!/usr/bin/env bash
# Installs what is missing, builds the game alone (no tests, no benchmarks) and starts it.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
"$src/scripts/install-deps.sh"
"$src/scripts/build.sh" tilora
exec "$src/build/tilora" "$@"
