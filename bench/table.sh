#!/usr/bin/env bash
# The table geometry manager under a virtual display against Tk's grid on
# the same 1,600 labels, spans and weights: first arrange and 200 container
# resizes (50 in the quick mode of bench/run.sh); then save and restore of the layout script (ours alone, per
# entry).  Prints "name: ours X ms, peer Y ms, ratio Z" lines (ratio below
# 1: ours is faster).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KEZ_BUILD_DIR:-$top/build/default}
export KEZ_LIBRARY=${KEZ_LIBRARY:-$top/library}
if ! command -v xvfb-run >/dev/null; then
  echo "table: xvfb-run not found, skipped"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
xvfb-run -a -s "-screen 0 1600x1200x24" "$build/bin/kezwish" \
  "$top/bench/table.tcl" > "$work/out.txt"
awk '
  { v[$1] = $2 }
  END {
    pair("arrange_table", "arrange_grid", "40x40 labels, random spans and weights, first arrange, vs grid")
    pair("resize_table", "resize_grid", "40x40 labels, " (v["resizes"] + 0) " container resizes, vs grid")
    n = ("entries" in v) ? v["entries"] : 1
    if ("save_table" in v)
      printf "table save of %d entries: ours %.2f us per entry (no peer)\n", n, v["save_table"] * 1e6 / n
    if ("restore_table" in v)
      printf "table layout script evaluated after forget: ours %.2f us per entry (no peer)\n", v["restore_table"] * 1e6 / n
  }
  function pair(a, b, label) {
    if ((a in v) && (b in v))
      printf "table %s: ours %.1f ms, peer %.1f ms, ratio %.2f\n", label, v[a] * 1000, v[b] * 1000, v[a] / v[b]
  }' "$work/out.txt"
