#!/usr/bin/env bash
# The classic widgets of ::kez::tk and ::kez::busy against Tk's button,
# checkbutton, ttk::button, scrollbar and tk busy (bench/classic.tcl, on a
# 1920 x 1080 screen).  Prints "name: ours X, peer Y, ratio Z" lines (below
# 1: ours faster).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KEZ_BUILD_DIR:-$top/build/default}
wish="$build/bin/kezwish"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

xvfb-run -a -s "-screen 0 1920x1080x24" "$wish" "$top/bench/classic.tcl" > "$work/out.txt"
awk '
  { v[$1] = $2 }
  END {
    pair("buttons_ours", "buttons_tk", "1000 buttons with text and image made and drawn vs Tk button")
    pair("buttons_ours", "buttons_ttk", "1000 buttons with text and image made and drawn vs ttk::button")
    pair("configure_ours", "configure_tk", "10^4 configure -text + update idletasks vs Tk button")
    pair("configure_ours", "configure_ttk", "10^4 configure -text + update idletasks vs ttk::button")
    pair("variable_ours", "variable_tk", "10^5 writes of a checkbutton variable vs Tk checkbutton")
    pair("variable_ours", "variable_ttk", "10^5 writes of a checkbutton variable vs ttk::checkbutton")
    pair("scrollbar_ours", "scrollbar_tk", "10^5 scrollbar set + redraw vs Tk scrollbar")
    pair("busy_ours", "busy_tk", "100 busy hold/forget, input-only, 1920x1080 vs tk busy")
    if ("busy_opaque_ours" in v)
      printf "classic 100 busy hold/forget -opacity 50 (snapshot %s): ours %.1f ms\n", v["busy_snapshot_size"], v["busy_opaque_ours"] * 1000
  }
  function pair(a, b, label) {
    if ((a in v) && (b in v))
      printf "classic %s: ours %.1f ms, peer %.1f ms, ratio %.2f\n", label, v[a] * 1000, v[b] * 1000, v[a] / v[b]
  }' "$work/out.txt"
