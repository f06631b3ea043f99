#!/usr/bin/env bash
# Graph markers against the Tk canvas: 1000 text markers redrawn after one
# moved, against the canvas repainting 1000 text items.  Prints
# "name: ours X, peer Y, ratio Z" (below 1: ours faster).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KEZ_BUILD_DIR:-$top/build/default}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
xvfb-run -a -s "-screen 0 1024x768x24" "$build/bin/kezwish" \
    "$top/bench/marker.tcl" > "$work/out.txt"
awk '
  { v[$1] = $2 }
  END {
    if (("graph_markers" in v) && ("canvas_texts" in v))
      printf "marker redraw of 1000 text markers after moving one vs canvas repaint of 1000 texts: ours %.2f ms, peer %.2f ms, ratio %.2f\n", v["graph_markers"] * 1000, v["canvas_texts"] * 1000, v["graph_markers"] / v["canvas_texts"]
    if (("graph_markers_under" in v) && ("canvas_texts" in v))
      printf "marker redraw of 1000 text markers under the elements (whole plot redrawn) vs canvas repaint: ours %.2f ms, peer %.2f ms, ratio %.2f\n", v["graph_markers_under"] * 1000, v["canvas_texts"] * 1000, v["graph_markers_under"] / v["canvas_texts"]
  }' "$work/out.txt"
