#!/usr/bin/env bash
# Icon round trips against Pillow, in one run: ICO_TRIPS (1000) writes and
# reads back of an icon of 9 frames of distinct sizes up to 256 x 256, at
# 32 bits (with alpha), 24 bits (many colours) and 8 bits (a palette).
# Prints "ico N-bit round trip vs Pillow: ours X ms, peer Y ms, ratio Z"
# (below 1: ours faster).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KEZ_BUILD_DIR:-$top/build/default}
export KEZ_LIBRARY=${KEZ_LIBRARY:-$top/library}
export TCLLIBPATH="$build/lib"
if ! /usr/bin/python3 -c "import PIL" 2>/dev/null; then
  echo "ico: Pillow not found, no peer"
  exit 0
fi
exec xvfb-run -a "$build/bin/kezwish" "$top/bench/ico.tcl" "${ICO_TRIPS:-1000}"
