#!/usr/bin/env bash
# The photo pseudo-format's import and export of a 2000 x 2000 picture
# against Tk's "photo copy" of the same pixels.  Prints "name: ours X ms,
# peer Y ms, ratio Z" lines (below 1: ours faster).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KEZ_BUILD_DIR:-$top/build/default}
export KEZ_LIBRARY=${KEZ_LIBRARY:-$top/library}
xvfb-run -a "$build/bin/kezwish" "$top/bench/photobridge.tcl" | awk '
  { v[$1] = $2; order[++n] = $1 }
  END {
    for (i = 1; i <= n; i++) {
      name = order[i]
      if (name ~ /_peer$/) continue
      printf "photobridge %s vs photo copy: ours %.1f ms, peer %.1f ms, ratio %.2f\n",
             name, v[name] * 1000, v[name "_peer"] * 1000, v[name] / v[name "_peer"]
    }
  }'
