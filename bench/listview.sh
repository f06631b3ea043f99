#!/usr/bin/env bash
# The list view under a virtual display: 20,000 items added and drawn in
# three layouts, found and sorted, against a Tk listbox, a Tk canvas,
# lsearch and lsort on the same texts.  Prints "name: ours X ms, peer Y ms,
# ratio Z" lines (ratio below 1: ours is faster).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KEZ_BUILD_DIR:-$top/build/default}
export KEZ_LIBRARY=${KEZ_LIBRARY:-$top/library}
if ! command -v xvfb-run >/dev/null; then
  echo "listview: xvfb-run not found, skipped"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
xvfb-run -a -s "-screen 0 1024x768x24" "$build/bin/kezwish" \
  "$top/bench/listview.tcl" > "$work/out.txt"
awk '
  { v[$1] = $2 }
  END {
    pair("add_columns", "add_listbox", "20000 items added and drawn in the columns layout, vs a Tk listbox insert and draw")
    pair("add_rows", "add_listbox", "20000 items added and drawn in the rows layout, vs a Tk listbox insert and draw")
    pair("add_icons", "add_canvas", "20000 items with big icons added and drawn in the icons layout, vs a Tk canvas of 20000 images and texts")
    pair("find_ours", "find_lsearch", "find -glob of the last text, vs lsearch -all -glob")
    pair("sort_ours", "sort_lsort", "one sort of 20000 texts, vs lsort -dictionary")
  }
  function pair(a, b, label) {
    if ((a in v) && (b in v))
      printf "listview %s: ours %.2f ms, peer %.2f ms, ratio %.2f\n", label, v[a] * 1000, v[b] * 1000, (v[b] > 0 ? v[a] / v[b] : 0)
  }' "$work/out.txt"
