#!/usr/bin/env bash
# The combo entry under a virtual display: 10,000 characters inserted one
# by one against a Tk entry, and 10,000 undo steps against a Tk text with
# -undo 1; the combo editor given a 10,000-line text and drawn, then
# scrolled 1000 pages, against a Tk text.  Prints "name: ours X ms, peer Y ms, ratio Z" lines (ratio below
# 1: ours is faster).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KEZ_BUILD_DIR:-$top/build/default}
export KEZ_LIBRARY=${KEZ_LIBRARY:-$top/library}
if ! command -v xvfb-run >/dev/null; then
  echo "entry: xvfb-run not found, skipped"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The Tk text's undo steps take some 20 s: they run in a process of their
# own, with its own display, beside the other figures (one core for it and
# one for its server, on a machine with cores to spare).
xvfb-run -a -s "-screen 0 1024x768x24" "$build/bin/kezwish" \
  "$top/bench/entry.tcl" undo_tk > "$work/undo.txt" &
undoPid=$!
# The others start when that process has filled its text (and two servers
# started in the same instant could pick the same display).
sleep 2
xvfb-run -a -s "-screen 0 1024x768x24" "$build/bin/kezwish" \
  "$top/bench/entry.tcl" others > "$work/out.txt"
wait "$undoPid"
cat "$work/undo.txt" >> "$work/out.txt"
awk '
  { v[$1] = $2 }
  END {
    pair("insert_ours", "insert_tk", "10000 characters inserted one by one, redrawn every 100, vs a Tk entry")
    pair("undo_ours", "undo_tk", "10000 undo steps, vs a Tk text with -undo 1")
    pair("editor_load_ours", "editor_load_tk", "combo editor given 10000 lines and drawn, vs a Tk text")
    pair("editor_scroll_ours", "editor_scroll_tk", "combo editor scrolled 1000 pages, vs a Tk text")
  }
  function pair(a, b, label) {
    if ((a in v) && (b in v))
      printf "entry %s: ours %.2f ms, peer %.2f ms, ratio %.2f\n", label, v[a] * 1000, v[b] * 1000, (v[b] > 0 ? v[a] / v[b] : 0)
  }' "$work/out.txt"
