#!/usr/bin/env bash
# Installs the Debian packages the game, its tests and its benchmarks need.
# Does nothing when they are all present, so it is cheap to run every time.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config clang libclang-rt-14-dev
  libsdl2-dev libsdl2-ttf-dev libfontconfig-dev fontconfig fonts-wqy-microhei
  nlohmann-json3-dev libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth x11-apps x11-utils libx11-dev libxtst-dev imagemagick desktop-file-utils procps python3 xdotool
  dpkg-dev fakeroot file lintian appstream git
  nftables iproute2 util-linux
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
