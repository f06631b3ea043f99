#!/usr/bin/env bash
# Bar elements under a virtual display against the Tk canvas: 10^4 bars
# created and drawn in each of the four bar modes against 10^4 canvas
# rectangles, and half the bars changed and redrawn twice against new
# canvas coordinates of the same rectangles.  Prints "name: ours X ms,
# peer Y ms, ratio Z" lines (ratio below 1: ours is faster).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KEZ_BUILD_DIR:-$top/build/default}
export KEZ_LIBRARY=${KEZ_LIBRARY:-$top/library}
if ! command -v xvfb-run >/dev/null; then
  echo "bar: xvfb-run not found, skipped"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
xvfb-run -a -s "-screen 0 1280x1024x24" "$build/bin/kezwish" \
  "$top/bench/bar.tcl" > "$work/out.txt"
awk '
  { v[$1] = $2 }
  END {
    split("infront stacked aligned overlap", modes, " ")
    for (i = 1; i <= 4; i++) {
      m = modes[i]
      pair("create_" m, "create_canvas", "10^4 bars " m ", created and drawn, vs canvas rectangles")
      pair("redraw_" m, "redraw_canvas", "10^4 bars " m ", 5000 changed and redrawn x2, vs canvas coords")
    }
  }
  function pair(a, b, label) {
    if ((a in v) && (b in v))
      printf "bar %s: ours %.1f ms, peer %.1f ms, ratio %.2f\n", label, v[a] * 1000, v[b] * 1000, v[a] / v[b]
  }' "$work/out.txt"
