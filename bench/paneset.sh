#!/usr/bin/env bash
# The paneset and the filmstrip under a virtual display: 1,000 sash moves
# across 50 panes against ttk::panedwindow and Tk's panedwindow, and 1,000
# see calls across 1,000 frames against a canvas of window items scrolled
# to the same frames.  Prints "name: ours X ms, peer Y ms, ratio Z" lines
# (ratio below 1: ours is faster).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KEZ_BUILD_DIR:-$top/build/default}
export KEZ_LIBRARY=${KEZ_LIBRARY:-$top/library}
if ! command -v xvfb-run >/dev/null; then
  echo "paneset: xvfb-run not found, skipped"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
xvfb-run -a -s "-screen 0 1920x1200x24" "$build/bin/kezwish" \
  "$top/bench/paneset.tcl" > "$work/out.txt"
awk '
  { v[$1] = $2 }
  END {
    pair("paneset_panesOurs", "paneset_panesTtk", "50 panes, 1000 sash moves with update idletasks, vs ttk::panedwindow sashpos")
    pair("paneset_panesOurs", "paneset_panesTk", "50 panes, 1000 sash moves with update idletasks, vs Tk panedwindow sash place")
    pair("filmstrip_see", "canvas_xview", "1000 frames, 1000 see calls (-animate 0) with update idletasks, vs canvas of 1000 windows with xview moveto")
  }
  function pair(a, b, label) {
    if ((a in v) && (b in v))
      printf "paneset %s: ours %.1f ms, peer %.1f ms, ratio %.2f\n", label, v[a] * 1000, v[b] * 1000, v[a] / v[b]
  }' "$work/out.txt"
