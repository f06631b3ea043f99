#!/usr/bin/env bash
# Delaunay triangulation through "mesh create cloud" on 10^5 and 10^6
# random points given as vectors, against scipy.spatial.Delaunay on the
# same points, checking that both find as many triangles; and a natural
# spline of 10^5 knots evaluated at 10^6 points by "spline natural"
# against scipy.interpolate.CubicSpline(bc_type='natural'), checking the
# values.  Prints one "name: ours X ms, peer Y ms, ratio Z" line each
# (ratio below 1: ours is faster).  Set MESH_BENCH_SIZES to change the
# cloud sizes.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KEZ_BUILD_DIR:-$top/build/default}
export KEZ_LIBRARY=${KEZ_LIBRARY:-$top/library}
sizes=${MESH_BENCH_SIZES:-"100000 1000000"}
python=/usr/bin/python3
if ! "$python" -c 'import scipy.spatial, scipy.interpolate' 2>/dev/null; then
  echo "mesh: python3-scipy not installed, skipped"
  exit 0
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

for n in $sizes; do
  peer=$("$python" - "$n" "$tmp" <<'PY'
import sys, time
import numpy as np
from scipy.spatial import Delaunay
n, d = int(sys.argv[1]), sys.argv[2]
rng = np.random.default_rng(n)
pts = rng.random((n, 2))
np.savetxt(d + "/x.txt", pts[:, 0], fmt="%.17g")
np.savetxt(d + "/y.txt", pts[:, 1], fmt="%.17g")
start = time.perf_counter()
tri = Delaunay(pts)
ms = (time.perf_counter() - start) * 1000
print(f"{ms:.1f} {len(tri.simplices)}")
PY
)
  ours=$("$build/bin/kezsh" "$top/bench/mesh.tcl" cloud "$tmp")
  read -r peerMs peerCount <<<"$peer"
  read -r ourMs ourCount <<<"$ours"
  if [ "$ourCount" != "$peerCount" ]; then
    echo "mesh cloud $n points: triangle count $ourCount, scipy $peerCount: MISMATCH"
    exit 1
  fi
  awk -v n="$n" -v o="$ourMs" -v p="$peerMs" -v c="$ourCount" 'BEGIN {
    printf "mesh cloud %d points (%d triangles): ours %.1f ms, scipy Delaunay %.1f ms, ratio %.2f\n", n, c, o, p, o / p
  }'
done

peer=$("$python" - "$tmp" <<'PY'
import sys, time
import numpy as np
from scipy.interpolate import CubicSpline
d = sys.argv[1]
rng = np.random.default_rng(1)
x = np.cumsum(0.5 + rng.random(100000))
y = rng.random(100000) * 10.0
sx = x[0] + rng.random(1000000) * (x[-1] - x[0])
for name, a in (("kx", x), ("ky", y), ("sx", sx)):
    np.savetxt(d + "/" + name + ".txt", a, fmt="%.17g")
start = time.perf_counter()
sy = CubicSpline(x, y, bc_type="natural")(sx)
ms = (time.perf_counter() - start) * 1000
np.savetxt(d + "/sy.txt", sy, fmt="%.17g")
print(f"{ms:.1f}")
PY
)
ours=$("$build/bin/kezsh" "$top/bench/mesh.tcl" spline "$tmp")
read -r ourMs maxDiff <<<"$ours"
awk -v o="$ourMs" -v p="$peer" -v d="$maxDiff" 'BEGIN {
  if (d > 1e-6) { printf "spline natural: values differ from scipy by %g: MISMATCH\n", d; exit 1 }
  printf "spline natural 10^5 knots at 10^6 points: ours %.1f ms, scipy CubicSpline %.1f ms, ratio %.2f\n", o, p, o / p
}'
