#!/usr/bin/env bash
# Axes of the plotting widgets under a virtual display: a graph with four
# axes and their grids redrawn 100 times against a Tk canvas drawing the
# same lines and tick labels; time-axis resets with their tick labels over
# spans from a second to 1000 years, laid out and drawn, against Tcl's
# clock formatting the same labels onto a Tk canvas; and the reset alone.
# Prints "name: ours X ms, peer Y ms, ratio Z" lines
# (ratio below 1: ours is faster).  GRAPH_AXIS_BENCH_N sets the redraws.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KEZ_BUILD_DIR:-$top/build/default}
export KEZ_LIBRARY=${KEZ_LIBRARY:-$top/library}
if ! command -v xvfb-run >/dev/null; then
  echo "graph_axis: xvfb-run not found, skipped"
  exit 0
fi
exec xvfb-run -a -s "-screen 0 1280x1024x24" "$build/bin/kezwish" \
  "$top/bench/graph_axis.tcl" "${GRAPH_AXIS_BENCH_N:-100}"
