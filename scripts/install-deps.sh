#!/usr/bin/env bash
# Installs the Debian packages the game, its tests and its benchmarks need, the Windows
# cross build and Wine included, and the deb-src entries that build's libraries come from.
# Does nothing when they are all present, so it is cheap to run every time.
# Usage: install-deps.sh [windows|build]
#   windows: only what scripts/windows.sh needs; build: only what scripts/build.sh needs
set -euo pipefail

WINDOWS_PACKAGES=(
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-tools wine64
  cmake make dpkg-dev zip libgtest-dev nlohmann-json3-dev fonts-wqy-microhei
)
PACKAGES=(
  build-essential cmake pkg-config clang libclang-rt-14-dev
  libsdl2-dev libsdl2-ttf-dev libfontconfig-dev fontconfig fonts-wqy-microhei
  nlohmann-json3-dev libgtest-dev libgmock-dev libbenchmark-dev libqrcodegencpp-dev
  xvfb xauth x11-apps x11-utils libx11-dev libxtst-dev imagemagick desktop-file-utils procps python3 xdotool
  ibus ibus-libpinyin dbus-x11 xclip openbox
  dpkg-dev fakeroot file lintian appstream git
  nftables iproute2 util-linux mount exfatprogs exfat-fuse gdb
  chromium chromium-driver zbar-tools
  "${WINDOWS_PACKAGES[@]}"
)
BUILD_PACKAGES=(
  build-essential cmake pkg-config git python3
  libsdl2-dev libsdl2-ttf-dev libfontconfig-dev fontconfig fonts-wqy-microhei
  nlohmann-json3-dev libgtest-dev libgmock-dev libbenchmark-dev libx11-dev libxtst-dev libqrcodegencpp-dev
)
[ "${1:-}" = windows ] && PACKAGES=("${WINDOWS_PACKAGES[@]}")
[ "${1:-}" = build ] && PACKAGES=("${BUILD_PACKAGES[@]}")

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive

# The Windows build's libraries come from Debian's source packages: apt-get source needs
# deb-src entries for the archive the binaries come from.
has_deb_src() {
  grep -qsE '^\s*(deb-src\s|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/*.list \
    /etc/apt/sources.list.d/*.sources
}
updated=no
if ! has_deb_src; then
  echo "Adding deb-src entries for apt-get source" >&2
  list=$(mktemp)
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    awk 'BEGIN { RS = ""; ORS = "\n\n" } /(^|\n)Types:[^\n]*deb( |\n|$)/ { sub(/Types:[^\n]*/, "Types: deb-src"); print }' \
      /etc/apt/sources.list.d/debian.sources > "$list"
    $SUDO install -m 644 "$list" /etc/apt/sources.list.d/tilora-deb-src.sources
  else
    grep -hE '^\s*deb\s' /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null \
      | sed -E 's/^\s*deb\s/deb-src /' > "$list"
    $SUDO install -m 644 "$list" /etc/apt/sources.list.d/tilora-deb-src.list
  fi
  rm -f "$list"
  $SUDO apt-get update -qq
  updated=yes
fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}" >&2
[ $updated = yes ] || $SUDO apt-get update -qq
log=$(mktemp)
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >"$log" 2>&1 ||
  { cat "$log" >&2; rm -f "$log"; exit 1; }
rm -f "$log"
