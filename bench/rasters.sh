#!/usr/bin/env bash
# BMP, PPM, TGA (run-length), TIFF (LZW) and XBM pictures of 2000 x 2000
# decoded and encoded, and a 300-colour XPM decoded, against Pillow
# (python3-pil) on the same bytes, each in process.  Both BMP writers give
# 24 bits (over 256 colours); Pillow's XBM is timed with convert("1").
# Pillow reads no XPM of more than one character per pixel: the XPM line
# has our time alone.
# Prints "name: ours X ms, peer Y ms, ratio Z" lines (below 1: ours faster).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KEZ_BUILD_DIR:-$top/build/default}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/bench/rasters_tkbench" "$work" > "$work/ours.txt"
peers="$work/peers.txt"
: > "$peers"
if /usr/bin/python3 -c 'import PIL' 2>/dev/null; then
  /usr/bin/python3 - "$work" >> "$peers" <<'PY'
import io, sys, time
from PIL import Image
d = sys.argv[1]
def best(runs, f):
    t = 1e30
    for _ in range(runs):
        t0 = time.perf_counter(); f(); t = min(t, time.perf_counter() - t0)
    return t
def report(name, value):
    print("%s %.6f" % (name, value), flush=True)
def read(name):
    return open(d + "/" + name, "rb").read()
rgb = Image.frombytes("RGB", (2000, 2000), read("pixels.rgb"))
for name, fmt, opts, mode in (("bmp", "BMP", {}, None), ("ppm", "PPM", {}, None),
                              ("tga", "TGA", {"compression": "tga_rle"}, None),
                              ("tif", "TIFF", {"compression": "tiff_lzw"}, None),
                              ("xbm", "XBM", {}, "1")):
    ours = read("ours." + name)
    report(name + "_decode", best(3, lambda: Image.open(io.BytesIO(ours)).load()))
    if mode:
        report(name + "_encode", best(3, lambda: rgb.convert(mode).save(io.BytesIO(), fmt, **opts)))
    else:
        report(name + "_encode", best(3, lambda: rgb.save(io.BytesIO(), fmt, **opts)))
PY
fi
awk -v peersfile="$peers" '
  BEGIN { while ((getline line < peersfile) > 0) { split(line, f, " "); peer[f[1]] = f[2] } }
  {
    if ($1 in peer)
      printf "rasters %s vs pillow: ours %.1f ms, peer %.1f ms, ratio %.2f\n",
             $1, $2 * 1000, peer[$1] * 1000, $2 / peer[$1]
    else
      printf "rasters %s: ours %.1f ms (no peer)\n", $1, $2 * 1000
  }' "$work/ours.txt"
