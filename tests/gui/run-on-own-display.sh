#!/usr/bin/env bash
# Runs a window test binary on an Xvfb display of its own, so it needs no lock on the
# shared one and can run beside the other window tests.
# Usage: run-on-own-display.sh COMMAND [ARG...]
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=../../scripts/lib/private-display.sh
source "$src/scripts/lib/private-display.sh"
"$@"
