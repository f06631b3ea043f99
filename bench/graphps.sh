#!/usr/bin/env bash
# Graph PostScript output against the Tk canvas's postscript of the same
# 100000-point line and 1000 texts: time and output size.  Prints
# "name: ours X, peer Y, ratio Z" lines (below 1: ours faster or smaller).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KEZ_BUILD_DIR:-$top/build/default}
wish="$build/bin/kezwish"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

KEZ_LIBRARY=${KEZ_LIBRARY:-$top/library} \
  xvfb-run -a -s "-screen 0 1280x1024x24" "$wish" "$top/bench/graphps.tcl" > "$work/out.txt"
awk '
  { v[$1] = $2 }
  END {
    if (("graph_ps" in v) && ("canvas_ps" in v))
      printf "graphps output of a 1e5-point line and 1000 texts: ours %.1f ms, peer %.1f ms, ratio %.2f\n", v["graph_ps"] * 1000, v["canvas_ps"] * 1000, v["graph_ps"] / v["canvas_ps"]
    if (("graph_ps_size" in v) && ("canvas_ps_size" in v))
      printf "graphps page size: ours %.2f MB, peer %.2f MB, ratio %.2f\n", v["graph_ps_size"] / 1e6, v["canvas_ps_size"] / 1e6, v["graph_ps_size"] / v["canvas_ps_size"]
  }' "$work/out.txt"
