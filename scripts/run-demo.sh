#!/usr/bin/env bash
# Runs kezwish on the demo script.  Without a display it runs under Xvfb on
# a 1280x1024 screen, shows each page in turn, checks that its widgets are
# mapped and inside the screen and saves build/demo-<page>.png.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# The build tree's kezwish finds its script library and the picture
# modules (icons, text) itself: no environment variable is needed.
wish="$top/build/default/bin/kezwish"

# The framework's example program, in a scratch directory of its own: it
# stores the DX file compressed, dumps it back and reports its run file.
scratch="$top/build/demo-compress"
rm -rf "$scratch" && mkdir -p "$scratch"
(cd "$scratch" && "$top/build/default/bin/compress" "$top/examples/c-example/data/driver.xml" \
  "$top/examples/c-example/data/picture.dx" &&
  cmp -s bufferDump.txt "$top/examples/c-example/data/picture.dx" &&
  echo "demo: compress stored and read back picture.dx in $scratch")
if [ -n "${DISPLAY:-}" ]; then
  exec "$wish" "$top/demos/demo.tcl"
fi
KEZ_DEMO_SNAPSHOT_DIR="$top/build" xvfb-run -a -s "-screen 0 1280x1024x24" \
  "$wish" "$top/demos/demo.tcl"
