#!/usr/bin/env bash
# Builds the Debian package of the game: a release build for Debian's paths (the game
# in /usr/games) with Debian's hardening flags, packed by CPack. The last line printed
# is the package's path relative to the repository's root.
# Usage: package.sh [BUILD_DIR]    (default: build-package)
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
dir=$(realpath -m "${1:-$src/build-package}")
"$src/scripts/install-deps.sh"

cd "$src"  # dpkg-buildflags maps this directory out of the debugging paths
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
# Release with the optimisation dpkg-buildflags chooses, as Debian builds its packages;
# without its -g, whose information the stripped binary would not keep anyway.
cxxflags=$(dpkg-buildflags --get CXXFLAGS | sed -E 's/(^| )-g( |$)/ /')
cmake -S "$src" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG \
  -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_BINDIR=games -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $cxxflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
# The game alone: packing installs it without building everything else first.
cmake --build "$dir" -j"$(nproc)" --target tilora
rm -f "$dir"/*.deb
# Files keep the build's modes whatever the umask of whoever built them.
(cd "$dir" && umask 022 && fakeroot cpack -G DEB >/dev/null)
package=$(ls "$dir"/*.deb)
realpath --relative-to="$src" "$package"
