#!/usr/bin/env bash
# The tree view under a virtual display: 100,000 nodes of depth 6 with
# three data columns built, all opened, first drawn and 1000 pages scrolled
# against ttk::treeview, the peak memory of each side, and one sort of
# 20,000 rows by a column against tklib's tablelist.  Prints "name: ours X,
# peer Y, ratio Z" lines (ratio below 1: ours is faster or smaller).
# TREEVIEW_ROUNDS (default 3) sets how many rounds each side runs.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KEZ_BUILD_DIR:-$top/build/default}
export KEZ_LIBRARY=${KEZ_LIBRARY:-$top/library}
if ! command -v xvfb-run >/dev/null; then
  echo "treeview: xvfb-run not found, skipped"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Each side builds in a fresh process, ROUNDS times in turn; every figure
# is the side's best round, so that a burst of load on the machine during
# one round does not decide the ratio.
rounds=${TREEVIEW_ROUNDS:-$([ -n "${KEZ_BENCH_QUICK:-}" ] && echo 2 || echo 3)}
for ((round = 0; round < rounds; round++)); do
  for part in ours ttk; do
    xvfb-run -a -s "-screen 0 1024x768x24" "$build/bin/kezwish" \
      "$top/bench/treeview.tcl" $part >> "$work/out.txt"
  done
done
xvfb-run -a -s "-screen 0 1024x768x24" "$build/bin/kezwish" \
  "$top/bench/treeview.tcl" sort >> "$work/out.txt"
awk '
  { if (!($1 in v) || $2 < v[$1]) v[$1] = $2 }
  END {
    pair("build", "100000 nodes of depth 6 with 3 columns built, vs ttk::treeview")
    pair("open", "every entry opened, vs ttk::treeview items opened")
    pair("draw", "first drawn, vs ttk::treeview")
    pair("scroll", "1000 pages scrolled, vs ttk::treeview")
    if (("mem_ours" in v) && ("mem_ttk" in v))
      printf "treeview peak memory after building and scrolling, vs ttk::treeview, each in its own process: ours %d kB, peer %d kB, ratio %.2f\n", v["mem_ours"], v["mem_ttk"], v["mem_ours"] / v["mem_ttk"]
    if (("added_ours" in v) && ("added_ttk" in v))
      printf "treeview peak memory the widget adds (ours over its tree object, ttk::treeview holding the values itself), each in its own process: ours %d kB, peer %d kB, ratio %.2f\n", v["added_ours"], v["added_ttk"], v["added_ours"] / v["added_ttk"]
    if (("sort_ours" in v) && ("sort_peer" in v))
      printf "treeview sort of 20000 rows by an integer column, vs tablelist sortbycolumn: ours %.2f ms, peer %.2f ms, ratio %.2f\n", v["sort_ours"] * 1000, v["sort_peer"] * 1000, v["sort_ours"] / v["sort_peer"]
    else if ("sort_ours" in v)
      printf "treeview sort of 20000 rows: ours %.2f ms (tablelist not installed)\n", v["sort_ours"] * 1000
  }
  function pair(name, label) {
    a = name "_ours"; b = name "_ttk"
    if ((a in v) && (b in v))
      printf "treeview %s: ours %.2f ms, peer %.2f ms, ratio %.2f\n", label, v[a] * 1000, v[b] * 1000, (v[b] > 0 ? v[a] / v[b] : 0)
  }' "$work/out.txt"
