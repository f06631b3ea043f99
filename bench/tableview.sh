#!/usr/bin/env bash
# The table view under a virtual display against tklib's tablelist and
# TkTable (tk-table) on a data table of 100,000 rows by 10 columns: shown,
# moved to the end, 1000 pages scrolled, sorted by a double column, find
# against a plain Tcl loop, and the memory added per cell.  Prints "name:
# ours X, peer Y, ratio Z" lines (ratio below 1: ours is faster or smaller).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KEZ_BUILD_DIR:-$top/build/default}
export KEZ_LIBRARY=${KEZ_LIBRARY:-$top/library}
if ! command -v xvfb-run >/dev/null; then
  echo "tableview: xvfb-run not found, skipped"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
xvfb-run -a -s "-screen 0 1024x768x24" "$build/bin/kezwish" \
  "$top/bench/tableview.tcl" > "$work/out.txt"
awk '
  { v[$1] = $2 }
  END {
    cells = v["cells"]
    for (i = 0; i < 2; i++) {
      peer = (i == 0) ? "tablelist" : "tktable"
      time_pair("show", peer, "100000 x 10 data table created and first drawn")
      time_pair("moveto", peer, "yview moveto 1 (best of 5)")
      time_pair("movetofull", peer, "yview moveto 1 and a full update (best of 5)")
      if (i == 0)
        time_pair("movetonow", peer, "moved to the last page and drawn (tablelist: yview ROW, its moveto waits for a timer; best of 5)")
      time_pair("scroll", peer, "1000 pages scrolled")
      if (i == 0)
        time_pair("sort", peer, "sorted by a double column (tablelist sortbycolumn -sortmode real)")
      b = "mem_" peer
      if (("mem_ours" in v) && (b in v) && cells > 0)
        printf "tableview memory added per cell, vs %s: ours %.1f bytes, peer %.1f bytes, ratio %.2f\n", peer, v["mem_ours"] * 1024 / cells, v[b] * 1024 / cells, (v[b] > 0 ? v["mem_ours"] / v[b] : 0)
    }
    if (("find_ours" in v) && ("find_loop" in v))
      printf "tableview find {$c3 > 0.5} over 100000 rows, vs a Tcl loop with the same expr: ours %.2f ms, peer %.2f ms, ratio %.2f\n", v["find_ours"] * 1000, v["find_loop"] * 1000, v["find_ours"] / v["find_loop"]
  }
  function time_pair(name, peer, label) {
    a = name "_ours"; b = name "_" peer
    if ((a in v) && (b in v))
      printf "tableview %s, vs %s: ours %.2f ms, peer %.2f ms, ratio %.2f\n", label, peer, v[a] * 1000, v[b] * 1000, (v[b] > 0 ? v[a] / v[b] : 0)
    else if (a in v)
      printf "tableview %s: ours %.2f ms (%s not installed)\n", label, v[a] * 1000, peer
  }' "$work/out.txt"
