#!/usr/bin/env bash
# Cross-builds the game for 64-bit Windows with MinGW-w64 and packs it into
# tilora-<version>-windows-x86_64.zip, whose path is the last line printed.
#
#   scripts/windows.sh [--tests] [BUILD_DIR]     (BUILD_DIR: build-windows by default)
#
# --tests also builds the unit and network test suites, which ctest in BUILD_DIR runs
# through Wine. FreeType, SDL2, SDL2_ttf and qrcodegen come from Debian's source packages
# and GoogleTest from Debian's googletest sources; they are built once into a cache outside
# the clone (TILORA_CACHE, ~/.cache/tilora by default, which also holds Wine's prefix),
# keyed on their versions and the compiler's, so later runs only build the game. Each
# library's licence is kept beside it and goes into the zip's copyright.txt.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)

tests=OFF
build=""
for arg in "$@"; do
  case $arg in
    --tests) tests=ON ;;
    -*) echo "unknown option: $arg" >&2; exit 2 ;;
    *) build=$arg ;;
  esac
done
build=$(realpath -m "${build:-$src/build-windows}")
jobs=2
triple=x86_64-w64-mingw32

"$src/scripts/install-deps.sh" windows

# The versions the cache is keyed on: the source packages apt-get would fetch, the header
# and test libraries installed here, the compiler, and this recipe's own revision.
recipe=2
source_dsc() { apt-get source --print-uris -qq "$1" | grep -o "[^/' ]*\.dsc" | head -n1; }
key_text="recipe $recipe
$(source_dsc freetype) $(source_dsc libsdl2) $(source_dsc libsdl2-ttf) $(source_dsc qr-code-generator)
googletest $(dpkg-query -W -f='${Version}' googletest) json $(dpkg-query -W -f='${Version}' nlohmann-json3-dev)
$($triple-g++-posix --version | head -n1)"
key=$(printf '%s' "$key_text" | sha256sum | cut -c1-16)
. "$src/scripts/lib/wine-env.sh"
prefix=$TILORA_CACHE_DIR/windows-$key

if [ ! -f "$prefix/.complete" ]; then
  echo "Building the Windows libraries into $prefix" >&2
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  rm -rf "$prefix"
  mkdir -p "$prefix"
  common=(-G "Unix Makefiles" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix"
          -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64-x86_64.cmake" -DTILORA_WINDOWS_PREFIX="$prefix"
          -DBUILD_SHARED_LIBS=OFF -Wno-dev)
  build_lib() {  # name source-dir cmake-options...
    local name=$1 dir=$2
    shift 2
    echo "  $name" >&2
    cmake -S "$dir" -B "$work/build-$name" "${common[@]}" "$@" >"$work/$name.log" 2>&1 &&
      cmake --build "$work/build-$name" -j$jobs >>"$work/$name.log" 2>&1 &&
      cmake --install "$work/build-$name" >>"$work/$name.log" 2>&1 ||
      { tail -n 40 "$work/$name.log" >&2; echo "building $name failed" >&2; exit 1; }
  }
  (cd "$work" && apt-get source -qq freetype libsdl2 libsdl2-ttf >/dev/null 2>"$work/source.log" &&
     # qrcodegen's one source file builds from the upstream tarball alone, which apt checks
     # against the archive's hash; Debian's own part holds its packaging.
     apt-get source -qq --tar-only qr-code-generator >/dev/null 2>>"$work/source.log" &&
     tar -xzf qr-code-generator_*.orig.tar.gz) ||
    { cat "$work/source.log" >&2; exit 1; }
  unpacked() { find "$work" -maxdepth 1 -type d -name "$1" | head -n1; }
  licence() {  # name file: the notice that goes with the library into the zip
    mkdir -p "$prefix/licences"
    cp "$2" "$prefix/licences/$1.txt" || { echo "no licence for $1 at $2" >&2; exit 1; }
  }
  # SDL's configuration runs some 350 checks one after another, about a minute and a half
  # on one core: FreeType, qrcodegen and GoogleTest are built on the other meanwhile.
  # The game draws on the window's surface; no audio, haptics or GPU renderers. Game
  # controllers are read through Raw Input, XInput, DirectInput and HIDAPI, as SDL does on
  # Windows (DirectX here brings only DirectInput's header check: rendering is off).
  build_lib sdl2 "$(unpacked 'libsdl2-[0-9]*')" \
    -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF -DSDL2_DISABLE_SDL2MAIN=OFF \
    -DSDL_AUDIO=OFF -DSDL_JOYSTICK=ON -DSDL_HAPTIC=OFF -DSDL_HIDAPI=ON -DSDL_HIDAPI_JOYSTICK=ON \
    -DSDL_XINPUT=ON -DSDL_DIRECTX=ON -DSDL_SENSOR=OFF \
    -DSDL_POWER=OFF -DSDL_RENDER=OFF -DSDL_OPENGL=OFF -DSDL_OPENGLES=OFF -DSDL_VULKAN=OFF \
    -DSDL_WASAPI=OFF -DSDL_RENDER_D3D=OFF &
  sdl2=$!
  others_failed=0
  (jobs=1
   build_lib freetype "$(unpacked 'freetype-[0-9]*')" \
     -DFT_DISABLE_ZLIB=ON -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_PNG=ON -DFT_DISABLE_HARFBUZZ=ON \
     -DFT_DISABLE_BROTLI=ON
   echo "  qrcodegen" >&2
   qr=$(unpacked 'QR-Code-generator-[0-9]*')
   mkdir -p "$prefix/include/qrcodegen" "$prefix/lib"
   $triple-g++-posix -std=c++11 -O2 -c "$qr/cpp/qrcodegen.cpp" -o "$work/qrcodegen.o" &&
     $triple-ar rcs "$prefix/lib/libqrcodegencpp.a" "$work/qrcodegen.o" &&
     cp "$qr/cpp/qrcodegen.hpp" "$prefix/include/qrcodegen/" || { echo "building qrcodegen failed" >&2; exit 1; }
   build_lib googletest /usr/src/googletest -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON) || others_failed=1
  wait "$sdl2" || exit 1
  [ $others_failed = 0 ] || exit 1
  build_lib sdl2_ttf "$(unpacked 'libsdl2-ttf-[0-9]*')" \
    -DSDL2TTF_VENDORED=OFF -DSDL2TTF_HARFBUZZ=OFF -DSDL2TTF_SAMPLES=OFF -DSDL2TTF_INSTALL=ON
  # FreeType is used under its own licence (of its two), which asks for a credit line with
  # the year of the version used.
  freetype=$(unpacked 'freetype-[0-9]*')
  year=$(grep -o 'Copyright (C) 1996-[0-9]*' "$freetype/include/freetype/freetype.h" | head -n1 | cut -d- -f2)
  [ -n "$year" ] || { echo "no year in FreeType's copyright line" >&2; exit 1; }
  { printf 'Portions of this software are copyright (C) %s The FreeType Project (www.freetype.org). All rights reserved.\n\n' "$year"
    cat "$freetype/docs/FTL.TXT"; } > "$work/freetype-licence.txt"
  licence freetype "$work/freetype-licence.txt"
  licence sdl2 "$(unpacked 'libsdl2-[0-9]*')/LICENSE.txt"
  licence sdl2_ttf "$(unpacked 'libsdl2-ttf-[0-9]*')/LICENSE.txt"
  # qrcodegen carries its MIT licence at the head of its sources.
  sed -n '1,/\*\//p' "$(unpacked 'QR-Code-generator-[0-9]*')/cpp/qrcodegen.hpp" > "$work/qrcodegen-licence.txt"
  grep -q "Permission is hereby granted" "$work/qrcodegen-licence.txt" || { echo "no licence for qrcodegen" >&2; exit 1; }
  licence qrcodegen "$work/qrcodegen-licence.txt"
  # nlohmann-json is headers only; its CMake files locate the headers relative to themselves.
  mkdir -p "$prefix/include" "$prefix/share/cmake"
  cp -r /usr/include/nlohmann "$prefix/include/"
  cp -r /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"
  printf '%s\n' "$key_text" > "$prefix/.complete"
  rm -rf "$work"
  trap - EXIT
fi

# The build runs the icon tool through Wine, a console program that needs no display.
# Without one, the dialog Wine shows while it makes or updates its prefix cannot land on a
# screen that window tests beside the build are reading.
unset DISPLAY
wine_start
trap wine_stop EXIT

mkdir -p "$build"
# -O2, as the Linux builds: -O3 compiles slower for nothing this game would notice.
cmake -S "$src" -B "$build" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64-x86_64.cmake" -DTILORA_WINDOWS_PREFIX="$prefix" \
  -DTILORA_WINDOWS_TESTS=$tests >"$build/configure.log" 2>&1 ||
  { cat "$build/configure.log" >&2; exit 1; }
targets=(tilora)
[ $tests = ON ] && targets+=(tilora_unit_tests tilora_net_tests)
cmake --build "$build" -j$jobs --target "${targets[@]}" >&2

version=$(sed -nE 's/^project\(tilora VERSION ([0-9.]+).*/\1/p' "$src/CMakeLists.txt")
name=tilora-$version-windows-x86_64
stage=$build/$name
rm -rf "$stage" "$build/$name.zip"
mkdir -p "$stage"
$triple-strip -o "$stage/tilora.exe" "$build/tilora.exe"
# The game's licence, then those of the libraries linked into tilora.exe.
{
  cat "$src/data/copyright"
  printf '\n%s\n' "tilora.exe also holds the following libraries, under their own licences."
  for name in freetype sdl2 sdl2_ttf qrcodegen; do
    printf '\n==== %s ====\n\n' "$name"
    cat "$prefix/licences/$name.txt"
  done
} | sed 's/\r$//; s/$/\r/' > "$stage/copyright.txt"
sed 's/$/\r/' > "$stage/README.txt" <<TEXT
Tilora $version for Windows 10 and 11 (64-bit)

Start tilora.exe; nothing needs installing. The game's texts are in Chinese and use the
first of Microsoft YaHei, DengXian, SimHei or SimSun found in the Windows fonts folder;
the environment variable TILORA_FONT may name another font file.

For a game over the local network, the host's firewall must let tilora.exe accept
connections (Windows asks the first time a room is created).

copyright.txt holds the licence.
TEXT
(cd "$build" && zip -q -X -r "$name.zip" "$name")
echo "$build/$name.zip"
