#!/usr/bin/env bash
# The window tests of the Windows build: the gui test program's WindowsBuild cases
# (tests/gui/windows_build_test.cpp), which start the .exe through Wine on the test display.
# Usage: run-window-tests.sh GUI_TEST_BINARY TILORA_EXE
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
. "$src/scripts/lib/wine-env.sh"
wine_start
trap wine_stop EXIT
# Debian's Chinese font stands in for the Windows fonts; the Linux build finds it anyway.
export TILORA_FONT=/usr/share/fonts/truetype/wqy/wqy-microhei.ttc
export TILORA_WINDOWS_EXE=$2
# All six must pass: a filter that matches fewer, or a case that skips, fails the run.
"$src/tests/support/tests-ran.sh" 6 "$1" --gtest_filter='WindowsBuild*.*' 2>&1 | sed 's/\r$//'
