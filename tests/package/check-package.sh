#!/usr/bin/env bash
# Builds the Debian package and checks it as Debian would: lintian finds no error, the
# files a desktop needs are inside with root's ownership, the menu entry and metainfo
# validate, the icons are the sizes their directories say, the binary is stripped and
# runs, and the dependencies name a Chinese font.
# Usage: check-package.sh BUILD_DIR
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
id=io.github.tilora.Tilora
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

package="$src/$("$src/scripts/package.sh" "$1" | tail -1)"
echo "package: $package ($(stat -c %s "$package") bytes)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Errors fail; warnings are shown, so that a new one is seen.
lintian --fail-on error "$package" || fail "lintian reports errors"

dpkg-deb -c "$package" >"$work/contents"
while read -r mode path; do
  line=$(awk -v p="./$path" '$6 == p' "$work/contents")
  [ -n "$line" ] || { fail "no $path in the package"; continue; }
  [[ $line == "$mode root/root "* ]] || fail "$path: $(cut -c1-30 <<<"$line"), want $mode root/root"
done <<EOF_FILES
-rwxr-xr-x usr/games/tilora
-rw-r--r-- usr/share/applications/$id.desktop
-rw-r--r-- usr/share/metainfo/$id.metainfo.xml
-rw-r--r-- usr/share/icons/hicolor/scalable/apps/$id.svg
-rw-r--r-- usr/share/icons/hicolor/48x48/apps/$id.png
-rw-r--r-- usr/share/icons/hicolor/128x128/apps/$id.png
-rw-r--r-- usr/share/icons/hicolor/256x256/apps/$id.png
-rw-r--r-- usr/share/man/man6/tilora.6.gz
-rw-r--r-- usr/share/doc/tilora/copyright
-rw-r--r-- usr/share/doc/tilora/changelog.gz
EOF_FILES

dpkg-deb -x "$package" "$work/root"
root=$work/root
desktop-file-validate "$root/usr/share/applications/$id.desktop" || fail "menu entry does not validate"
grep -qx 'Exec=/usr/games/tilora' "$root/usr/share/applications/$id.desktop" || fail "menu entry's Exec is not /usr/games/tilora"
appstreamcli validate --no-net "$root/usr/share/metainfo/$id.metainfo.xml" || fail "metainfo does not validate"
# The tree as a software centre reads it: metainfo, its menu entry and icon together.
appstreamcli validate-tree --no-net "$root" >/dev/null || fail "the installed tree does not validate"

for size in 48 128 256; do
  png=$root/usr/share/icons/hicolor/${size}x$size/apps/$id.png
  described=$(identify -format '%w %h' "$png") || { fail "$png: not an image"; continue; }
  [ "$described" = "$size $size" ] || fail "icon in ${size}x$size is $described"
  # The top-left tile, in the colour of a 2; the square's corner transparent.
  probe=$((size * 72 / 256))
  pixels=$(convert "$png" -format "%[pixel:p{$probe,$probe}] %[pixel:p{0,0}]" info:)
  [ "$pixels" = "srgba(238,228,218,1) srgba(0,0,0,0)" ] || fail "icon $size: pixels $pixels"
done

file -b "$root/usr/games/tilora" | grep -q ', stripped' || fail "binary is not stripped"
[ "$("$root/usr/games/tilora" --version)" = "tilora $(dpkg-deb -f "$package" Version)" ] ||
  fail "the packaged binary's --version does not say the package's version"
depends=$(dpkg-deb -f "$package" Depends)
for needed in "fonts-wqy-microhei | fonts-noto-cjk" libsdl2-2.0-0 libsdl2-ttf-2.0-0 libfontconfig1 libc6; do
  [[ $depends == *"$needed"* ]] || fail "Depends lacks $needed: $depends"
done
man -P cat -l "$root/usr/share/man/man6/tilora.6.gz" 2>/dev/null | grep -q -- '--version' || fail "manual page does not document --version"

[ "$failures" -eq 0 ] && echo "package checks passed"
exit $((failures > 0))
