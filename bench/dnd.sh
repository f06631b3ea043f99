#!/usr/bin/env bash
# Drag and drop between two applications on one Xvfb (bench/dnd.tcl):
# dnd against Tk's selection, drag&drop against send, and drag steps over
# a tree of windows.  Prints "name: ours X, peer Y, ratio Z" lines (below
# 1: ours faster).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KEZ_BUILD_DIR:-$top/build/default}
wish="$build/bin/kezwish"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

xvfb-run -a -s "-screen 0 1280x1024x24" "$wish" "$top/bench/dnd.tcl" > "$work/out.txt"
awk '
  { v[$1] = $2 }
  END {
    pair("dnd_50mb", "sel_50mb", "50 MB dnd transfer between two kezwish vs Tk selection (INCR) between two wish8.6")
    if (("dnd_50mb_rss_mb" in v) && ("sel_50mb_rss_mb" in v))
      printf "dnd 50 MB peak RSS of the receiver: ours %.0f MB (%.2f x the data), peer %.0f MB, ratio %.2f\n", v["dnd_50mb_rss_mb"], v["dnd_50mb_rss_mb"] / 50, v["sel_50mb_rss_mb"], v["dnd_50mb_rss_mb"] / v["sel_50mb_rss_mb"]
    pair("dd_1mb", "send_1mb", "1 MB drag&drop hand-over vs plain send")
    if ("dnd_drag_step" in v)
      printf "dnd 1000 drag steps over 500 windows of another application: ours %.3f ms per step\n", v["dnd_drag_step"] * 1000
  }
  function pair(a, b, label) {
    if ((a in v) && (b in v))
      printf "dnd %s: ours %.1f ms, peer %.1f ms, ratio %.2f\n", label, v[a] * 1000, v[b] * 1000, v[a] / v[b]
  }' "$work/out.txt"
