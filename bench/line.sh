#!/usr/bin/env bash
# Line and strip elements under a virtual display against the Tk canvas:
# a vector of 10^6 points shown as a line (created, then changed and
# redrawn) against a canvas line of the same points (and the floor of the
# creation: the two vector conversions alone), a stripchart growing
# by 1000 appends of 1000 points against re-coordinating a canvas line,
# 20000 circle symbols against canvas ovals, natural smoothing against our
# own unsmoothed line, and the redraw of a changed vector at 10^5, 10^6
# and 10^7 points.  Prints "name: ours X ms, peer Y ms, ratio Z" lines
# (ratio below 1: ours is faster).  LINE_BENCH_QUICK=1 runs a shorter
# strip and skips 10^7 points.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KEZ_BUILD_DIR:-$top/build/default}
export KEZ_LIBRARY=${KEZ_LIBRARY:-$top/library}
if ! command -v xvfb-run >/dev/null; then
  echo "line: xvfb-run not found, skipped"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
xvfb-run -a -s "-screen 0 1280x1024x24" "$build/bin/kezwish" \
  "$top/bench/line.tcl" > "$work/out.txt"
awk '
  { v[$1] = $2 }
  END {
    pair("line_create", "line_create_canvas", "10^6 points, vector set to update, vs canvas create line")
    pair("line_create_floor", "line_create_canvas", "10^6 points, the two vector sets alone (the floor of the row above), vs canvas create line")
    pair("line_create_convert", "line_create_canvas", "10^6 points, the two vector sets into storage already written, vs canvas create line")
    pair("line_redraw", "line_redraw_canvas", "10^6 points changed and redrawn x2 vs canvas coords")
    pair("strip_append", "strip_append_canvas", "stripchart appends of 1000 points vs canvas coords")
    pair("symbols_create", "symbols_create_canvas", "20000 circles created vs canvas ovals")
    pair("symbols_redraw", "symbols_redraw_canvas", "20000 circles recoloured x2 vs canvas ovals")
    pair("smooth_natural", "smooth_none", "10^6 points smoothed natural vs unsmoothed")
    if (("scale_100000" in v) && ("scale_1000000" in v))
      printf "line redraw per point: 10^5 %.1f ns, 10^6 %.1f ns%s\n", \
        v["scale_100000"] / 2e5 * 1e9, v["scale_1000000"] / 2e6 * 1e9, \
        ("scale_10000000" in v) ? sprintf(", 10^7 %.1f ns", v["scale_10000000"] / 2e7 * 1e9) : ""
  }
  function pair(a, b, label) {
    if ((a in v) && (b in v))
      printf "line %s: ours %.1f ms, peer %.1f ms, ratio %.2f\n", label, v[a] * 1000, v[b] * 1000, v[a] / v[b]
  }' "$work/out.txt"
