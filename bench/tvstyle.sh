#!/usr/bin/env bash
# The tree view's "style set" of a check box style on 100,000 cells against
# ttk::treeview's "item -tags" on as many items, each followed by a redraw.
# Prints a "name: ours X ms, peer Y ms, ratio Z" line (ratio below 1: ours
# is faster).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KEZ_BUILD_DIR:-$top/build/default}
export KEZ_LIBRARY=${KEZ_LIBRARY:-$top/library}
if ! command -v xvfb-run >/dev/null; then
  echo "tvstyle: xvfb-run not found, skipped"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
xvfb-run -a -s "-screen 0 1024x768x24" "$build/bin/kezwish" \
  "$top/bench/tvstyle.tcl" > "$work/out.txt"
awk '
  { v[$1] = $2 }
  END {
    if (("style_ours" in v) && ("style_ttk" in v))
      printf "treeview style set of a check box style on 100000 cells, vs ttk::treeview item -tags on 100000 items: ours %.2f ms, peer %.2f ms, ratio %.2f\n", v["style_ours"] * 1000, v["style_ttk"] * 1000, v["style_ours"] / v["style_ttk"]
  }' "$work/out.txt"
