#!/usr/bin/env bash
# The hypertext widget and the EPS canvas item (bench/htext.tcl) against a
# Tk text widget, Tcl's read and a Tk photo's copy -subsample.  Prints
# "name: ours X, peer Y, ratio Z" lines (below 1: ours faster).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KEZ_BUILD_DIR:-$top/build/default}
wish="$build/bin/kezwish"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

xvfb-run -a -s "-screen 0 1280x1100x24" "$wish" "$top/bench/htext.tcl" "$work" > "$work/out.txt"
awk '
  { v[$1] = $2 }
  END {
    pair("htext_ours", "htext_tk", "10 MB, 200,000 lines, 100 windows loaded, 100 yview moveto redraws, regexp search vs Tk text")
    pair("htext_search_ours", "htext_search_tk", "regexp search to the last line vs Tk text search -regexp")
    pair("htext_windows_ours", "htext_windows_tk", "first redraw of 4,000 lines with a window each vs Tk text")
    pair("eps_ours", "eps_read", "configure -file of a 50 MB EPS with a 1024x1024 depth-8 preview vs Tcl read")
    pair("quick_ours", "quick_tk", "-quick 1 redraws at 1/1 to 1/10 of 1024x1024 vs Tk photo copy -subsample")
  }
  function pair(a, b, label) {
    if ((a in v) && (b in v))
      printf "htext %s: ours %.1f ms, peer %.1f ms, ratio %.2f\n", label, v[a] * 1000, v[b] * 1000, v[a] / v[b]
  }' "$work/out.txt"
