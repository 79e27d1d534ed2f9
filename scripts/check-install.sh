#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks that a desktop finds the game there.
# Usage: check-install.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
test -x "$prefix/bin/tilora" || { echo "no executable in $prefix/bin"; exit 1; }
entry="$prefix/share/applications/tilora.desktop"
test -f "$entry" || { echo "no desktop entry in $prefix/share/applications"; exit 1; }
desktop-file-validate "$entry"
grep -qx 'Exec=tilora' "$entry"
echo "installed: bin/tilora, share/applications/tilora.desktop"
