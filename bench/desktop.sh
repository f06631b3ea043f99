#!/usr/bin/env bash
# Desktop utilities under a virtual display: a container's find over a
# screen of 2,000 windows against xwininfo -root -tree (its start-up,
# measured with xwininfo -root, subtracted), winop tree (ours alone),
# 10^4 grab push/pop pairs against Tk's grab set/release and 10^6 arc-ball
# rotations (ours alone, per call).  Prints "name: ours X, peer Y, ratio Z"
# lines (ratio below 1: ours is faster).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KEZ_BUILD_DIR:-$top/build/default}
export KEZ_LIBRARY=${KEZ_LIBRARY:-$top/library}
if ! command -v xvfb-run >/dev/null; then
  echo "desktop: xvfb-run not found, skipped"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
xvfb-run -a -s "-screen 0 1024x768x24" "$build/bin/kezwish" \
  "$top/bench/desktop.tcl" > "$work/out.txt"
awk '
  { v[$1] = $2 }
  END {
    if (("find_container" in v) && ("find_xwininfo" in v)) {
      peer = v["find_xwininfo"] - v["start_xwininfo"]
      if (peer <= 0) peer = 1e-6
      printf "desktop container find -name * over %d windows vs xwininfo -root -tree: ours %.1f ms, peer %.1f ms, ratio %.2f\n", v["tree_nodes"], v["find_container"] * 1000, peer * 1000, v["find_container"] / peer
    }
    if ("tree_winop" in v)
      printf "desktop winop tree root of %d windows: ours %.1f ms (no peer)\n", v["tree_nodes"], v["tree_winop"] * 1000
    if (("grab_kez" in v) && ("grab_tk" in v))
      printf "desktop 10^4 grab push/pop vs grab set/release: ours %.1f ms, peer %.1f ms, ratio %.2f\n", v["grab_kez"] * 1000, v["grab_tk"] * 1000, v["grab_kez"] / v["grab_tk"]
    if ("rotate_arcball" in v)
      printf "desktop arcball rotate: ours %.3f us per call (no peer)\n", v["rotate_arcball"]
  }' "$work/out.txt"
