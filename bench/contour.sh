#!/usr/bin/env bash
# Contour plots against matplotlib's Agg backend: a Delaunay mesh of 10^5
# random vertices at 800 x 600, redrawn after its values change, as a
# per-pixel interpolated colour map (against tripcolor with gouraud
# shading on a Triangulation built beforehand, timing the canvas draw
# only) and as 20 isolines (against tricontour with 20 levels, contouring
# and drawing).  Prints "name: ours X ms, peer Y ms, ratio Z" (below 1:
# ours is faster).  Set CONTOUR_BENCH_SIZE to change the vertex count.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KEZ_BUILD_DIR:-$top/build/default}
export KEZ_LIBRARY=${KEZ_LIBRARY:-$top/library}
n=${CONTOUR_BENCH_SIZE:-100000}
python=/usr/bin/python3
if ! "$python" -c 'import matplotlib' 2>/dev/null; then
  echo "contour: python3-matplotlib not installed, skipped"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

MPLBACKEND=Agg "$python" - "$n" > "$work/peer.txt" <<'PY'
import sys, time
import numpy as np
import matplotlib
matplotlib.use("Agg")
import matplotlib.pyplot as plt
import matplotlib.tri as mtri
n = int(sys.argv[1])
rng = np.random.default_rng(12345)
x, y = rng.random(n), rng.random(n)
tri = mtri.Triangulation(x, y)
z1 = np.sin(6 * x) * np.cos(6 * y)
z2 = np.sin(6 * x + 0.5) * np.cos(6 * y)
def best(f, runs=5):
    b = float("inf")
    for i in range(runs):
        b = min(b, f(i))
    return b
fig = plt.figure(figsize=(8, 6), dpi=100)
ax = fig.add_axes([0, 0, 1, 1])
def colormap(i):
    ax.clear()
    ax.tripcolor(tri, z2 if i % 2 else z1, shading="gouraud", vmin=-1, vmax=1)
    fig.canvas.draw()  # warm: the artist exists; time the draw alone
    ax.collections[0].set_array(z1 if i % 2 else z2)
    t = time.perf_counter()
    fig.canvas.draw()
    return time.perf_counter() - t
print("colormap", best(colormap))
def isolines(i):
    ax.clear()
    t = time.perf_counter()
    ax.tricontour(tri, z2 if i % 2 else z1, levels=20)
    fig.canvas.draw()
    return time.perf_counter() - t
print("isolines", best(isolines))
PY

xvfb-run -a -s "-screen 0 1024x768x24" "$build/bin/kezwish" \
    "$top/bench/contour.tcl" "$n" > "$work/ours.txt"

awk -v n="$n" '
  FILENAME ~ /peer/ { p[$1] = $2; next }
  { o[$1] = $2 }
  END {
    if (("colormap" in o) && ("colormap" in p))
      printf "contour colour map of a %d-vertex mesh at 800x600 after -values: ours %.1f ms, matplotlib tripcolor gouraud draw %.1f ms, ratio %.2f\n", n, o["colormap"] * 1000, p["colormap"] * 1000, o["colormap"] / p["colormap"]
    if (("isolines" in o) && ("isolines" in p))
      printf "contour 20 isolines of a %d-vertex mesh after -values: ours %.1f ms, matplotlib tricontour 20 levels %.1f ms, ratio %.2f\n", n, o["isolines"] * 1000, p["isolines"] * 1000, o["isolines"] / p["isolines"]
  }' "$work/peer.txt" "$work/ours.txt"
