#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks that a desktop finds the game there:
# the executable, its menu entry, its metainfo and its icons under one application id.
# Usage: check-install.sh BUILD_DIR
set -euo pipefail
build=$1
id=io.github.tilora.Tilora
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
test -x "$prefix/bin/tilora" || { echo "no executable in $prefix/bin"; exit 1; }
entry="$prefix/share/applications/$id.desktop"
test -f "$entry" || { echo "no desktop entry in $prefix/share/applications"; exit 1; }
desktop-file-validate "$entry"
grep -qx 'Exec=tilora' "$entry"
grep -qx "Icon=$id" "$entry"
appstreamcli validate --no-net "$prefix/share/metainfo/$id.metainfo.xml" >/dev/null
for icon in scalable/apps/$id.svg 48x48/apps/$id.png 128x128/apps/$id.png 256x256/apps/$id.png; do
  test -f "$prefix/share/icons/hicolor/$icon" || { echo "no icon $icon"; exit 1; }
done
test -f "$prefix/share/man/man6/tilora.6.gz" || { echo "no manual page"; exit 1; }
echo "installed: bin/tilora, share/applications/$id.desktop, its metainfo, icons and manual page"
