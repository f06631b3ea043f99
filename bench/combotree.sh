#!/usr/bin/env bash
# The combo tree under a virtual display: a tree of 100,000 nodes of depth
# 6 posted, every entry opened and drawn, 1000 pages scrolled and the
# pointer moved over 1000 rows, against ttk::treeview in an
# override-redirect top-level doing the same.  Prints "name: ours X ms,
# peer Y ms, ratio Z" lines (ratio below 1: ours is faster).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KEZ_BUILD_DIR:-$top/build/default}
export KEZ_LIBRARY=${KEZ_LIBRARY:-$top/library}
if ! command -v xvfb-run >/dev/null; then
  echo "combotree: xvfb-run not found, skipped"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
xvfb-run -a -s "-screen 0 1024x768x24" "$build/bin/kezwish" \
  "$top/bench/combotree.tcl" > "$work/out.txt"
awk '
  { v[$1] = $2 }
  END {
    pair("post", "a tree of 100000 nodes posted, vs ttk::treeview in a top-level mapped")
    pair("open", "every entry opened and drawn, vs ttk::treeview items opened")
    pair("scroll", "1000 pages scrolled, vs ttk::treeview")
    pair("motion", "pointer moved over 1000 rows (activation), vs ttk::treeview focus by identify")
    if (("post_ours" in v) && ("open_ours" in v) && ("post_ttk" in v) && ("open_ttk" in v)) {
      a = v["post_ours"] + v["open_ours"]; b = v["post_ttk"] + v["open_ttk"]
      printf "combotree posted, all opened and drawn, vs ttk::treeview: ours %.2f ms, peer %.2f ms, ratio %.2f\n", a * 1000, b * 1000, a / b
    }
  }
  function pair(name, label) {
    a = name "_ours"; b = name "_ttk"
    if ((a in v) && (b in v))
      printf "combotree %s: ours %.2f ms, peer %.2f ms, ratio %.2f\n", label, v[a] * 1000, v[b] * 1000, (v[b] > 0 ? v[a] / v[b] : 0)
  }' "$work/out.txt"
