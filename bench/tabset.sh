#!/usr/bin/env bash
# The tabset and the scrollset against ttk::notebook and a Tk canvas
# (bench/tabset.tcl).  Prints "name: ours X, peer Y, ratio Z" lines (below
# 1: ours faster).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KEZ_BUILD_DIR:-$top/build/default}
wish="$build/bin/kezwish"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

KEZ_LIBRARY=${KEZ_LIBRARY:-$top/library} xvfb-run -a -s "-screen 0 1280x1024x24" \
  "$wish" "$top/bench/tabset.tcl" > "$work/out.txt"
awk '
  { v[$1] = $2 }
  END {
    pair("make_ours", "make_ttk", "500 tabs with pages made and drawn vs ttk::notebook")
    pair("select_ours", "select_ttk", "select of 500 random tabs + update idletasks vs ttk::notebook")
    pair("select_ours5", "select_ttk", "the same with -tiers 5 vs ttk::notebook (one tier)")
    if ("viewscroll_ours" in v)
      printf "tabset 1000 view scroll steps of a 500-tab row: ours %.1f ms, %.1f us per step\n", v["viewscroll_ours"] * 1000, v["viewscroll_ours"] * 1000
    pair("scroll_ours", "scroll_canvas", "scrollset 2000x2000 frame, 1000 xview scroll 1 units vs canvas window item")
  }
  function pair(a, b, label) {
    if ((a in v) && (b in v))
      printf "tabset %s: ours %.1f ms, peer %.1f ms, ratio %.2f\n", label, v[a] * 1000, v[b] * 1000, v[a] / v[b]
  }' "$work/out.txt"
