#!/usr/bin/env bash
# The combo menu under a virtual display: adding, posting, scrolling,
# sorting and finding 20,000 texts against ttk::combobox, Tk's menu, lsort
# and lsearch on the same texts.  Prints "name: ours X ms, peer Y ms, ratio
# Z" lines (ratio below 1: ours is faster).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KEZ_BUILD_DIR:-$top/build/default}
export KEZ_LIBRARY=${KEZ_LIBRARY:-$top/library}
if ! command -v xvfb-run >/dev/null; then
  echo "combomenu: xvfb-run not found, skipped"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
xvfb-run -a -s "-screen 0 1024x768x24" "$build/bin/kezwish" \
  "$top/bench/combomenu.tcl" > "$work/out.txt"
# The old order of the added-and-posted line, in a process of its own: ours
# timed first, with the process's first combo menu, and no warm-up.
xvfb-run -a -s "-screen 0 1024x768x24" "$build/bin/kezwish" \
  "$top/bench/combomenu.tcl" cold | sed 's/^/cold_/' >> "$work/out.txt"
awk '
  { v[$1] = $2 }
  END {
    pair("add_ours", "add_ttk", "20000 items added with listadd, vs ttk::combobox -values")
    pair("add_ours", "add_menu", "20000 items added with listadd, vs a Tk menu of 20000 entries")
    pair("post_ours", "post_ttk", "first post with draw, vs the ttk::combobox popdown posted")
    pair("post_ours", "post_menu", "first post with draw, vs the Tk menu posted")
    pair("scroll_ours", "scroll_ttk", "100 pages scrolled, vs the popdown listbox")
    pair("scroll_ours", "scroll_box", "100 pages scrolled, vs a listbox of the box'"'"'s size (as many rows a page)")
    pair("sort_ours", "sort_lsort", "one sort of 20000 texts, vs lsort -dictionary")
    pair("find_unsorted", "find_lsearch", "find -glob of the last text in the order added, vs lsearch -glob")
    pair("find_ours", "find_lsearch", "find -glob of the last text after the sort, vs lsearch -glob")
    pair("find_first", "find_first_lsearch", "first find -glob of the last text after the sort, vs one lsearch -glob")
    # The combobox only stores its values until its popdown is posted.
    if (("add_ours" in v) && ("add_ttk" in v) && ("post_ours" in v) && ("post_ttk" in v)) {
      a = v["add_ours"] + v["post_ours"]; b = v["add_ttk"] + v["post_ttk"]
      printf "combomenu 20000 items added and first posted, vs ttk::combobox -values and its popdown posted: ours %.2f ms, peer %.2f ms, ratio %.2f\n", a * 1000, b * 1000, a / b
    }
    if (("cold_add_ours" in v) && ("cold_add_ttk" in v) && ("cold_post_ours" in v) && ("cold_post_ttk" in v)) {
      a = v["cold_add_ours"] + v["cold_post_ours"]; b = v["cold_add_ttk"] + v["cold_post_ttk"]
      printf "combomenu 20000 items added and first posted, in the order without a warm-up (ours timed first with the first combo menu of the process), vs ttk::combobox -values and its popdown posted: ours %.2f ms, peer %.2f ms, ratio %.2f\n", a * 1000, b * 1000, a / b
    }
  }
  function pair(a, b, label) {
    if ((a in v) && (b in v))
      printf "combomenu %s: ours %.2f ms, peer %.2f ms, ratio %.2f\n", label, v[a] * 1000, v[b] * 1000, (v[b] > 0 ? v[a] / v[b] : 0)
  }' "$work/out.txt"
