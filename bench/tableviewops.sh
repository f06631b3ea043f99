#!/usr/bin/env bash
# Resizing and hiding rows and columns of the table view against tklib's
# tablelist on a data table of 100,000 rows by 10 columns, under a virtual
# display.  Prints "name: ours X, peer Y, ratio Z" lines (ratio below 1:
# ours is faster).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KEZ_BUILD_DIR:-$top/build/default}
export KEZ_LIBRARY=${KEZ_LIBRARY:-$top/library}
if ! command -v xvfb-run >/dev/null; then
  echo "tableviewops: xvfb-run not found, skipped"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
xvfb-run -a -s "-screen 0 1024x768x24" "$build/bin/kezwish" \
  "$top/bench/tableviewops.tcl" > "$work/out.txt"
awk '
  { v[$1] = $2 }
  END {
    pair("colwidth", "a column width set (columnconfigure -width)")
    pair("colhide", "a column hidden and shown (columnconfigure -hide)")
    pair("rowhide", "1000 rows hidden one by one (rowconfigure -hide)")
    pair("selclear", "the selection of 99000 rows cleared")
    pair("append", "1000 rows appended, each looked up at once")
    pair("rowdelete", "1000 rows deleted one by one")
    if ("selget_ours" in v)
      printf "tableview 99000 selected rows exported (selection get): ours %.2f ms (no peer)\n", v["selget_ours"] * 1000
    if ("rowheight_ours" in v)
      printf "tableview a row height set: ours %.2f ms (no peer)\n", v["rowheight_ours"] * 1000
  }
  function pair(name, label) {
    a = name "_ours"; b = name "_tablelist"
    if ((a in v) && (b in v))
      printf "tableview %s on 100000 x 10, vs tablelist: ours %.2f ms, peer %.2f ms, ratio %.2f\n", label, v[a] * 1000, v[b] * 1000, (v[b] > 0 ? v[a] / v[b] : 0)
    else if (a in v)
      printf "tableview %s on 100000 x 10: ours %.2f ms (tablelist not installed)\n", label, v[a] * 1000
  }' "$work/out.txt"
