#!/usr/bin/env bash
# The picture image type against the Tk photo (display on a 24-bit
# TrueColor and an 8-bit PseudoColor screen, half-size scaling) and Pillow
# (box resampling, box blur), and the frames a 10 ms animation shows per
# second.  Prints "name: ours X, peer Y, ratio Z" lines (below 1: ours
# faster).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KEZ_BUILD_DIR:-$top/build/default}
wish="$build/bin/kezwish"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

xvfb-run -a -s "-screen 0 2100x2100x24" "$wish" "$top/bench/pictimage.tcl" > "$work/24.txt"
xvfb-run -a -s "-screen 0 2100x2100x8" "$wish" "$top/bench/pictimage.tcl" > "$work/8.txt"
if /usr/bin/python3 -c 'import PIL' 2>/dev/null; then
  /usr/bin/python3 - >> "$work/24.txt" <<'PY'
import time
from PIL import Image, ImageFilter
seed = Image.new("RGBA", (256, 256))
seed.putdata([(x, y, (x * 7 + y * 13) % 256, 255) for y in range(256) for x in range(256)])
pic = seed.resize((2000, 2000), Image.BOX)
def best(runs, f):
    t = 1e30
    for _ in range(runs):
        t0 = time.perf_counter(); f(); t = min(t, time.perf_counter() - t0)
    return t
print("resample_box_pillow %.6f" % best(3, lambda: pic.resize((1000, 1000), Image.BOX)))
print("blur_pillow %.6f" % best(3, lambda: pic.filter(ImageFilter.BoxBlur(4))))
PY
fi
awk '
  FNR == 1 { depth = (FILENAME ~ /8.txt$/) ? 8 : 24 }
  { v[$1] = $2 }
  END {
    pair("display_24", "display_24_photo", "display 2000x2000 x50 24-bit vs photo")
    pair("display_8", "display_8_photo", "display 2000x2000 x50 8-bit vs photo")
    pair("display_24_floor", "display_24_photo", "display floor (the label alone, same size) 24-bit vs photo")
    pair("display_8_floor", "display_8_photo", "display floor (the label alone, same size) 8-bit vs photo")
    pair("first_24", "first_24_photo", "first showing after a change, 24-bit vs photo")
    pair("first_8", "first_8_photo", "first showing after a change, 8-bit vs photo")
    pair("scale_half_nofilter", "scale_half_photo", "half size, no filter vs photo copy -subsample 2")
    pair("resample_box", "resample_box_pillow", "resample -filter box to half vs Pillow BOX")
    pair("blur", "blur_pillow", "blur radius 4 vs Pillow BoxBlur(4)")
    if ("animation_fps" in v)
      printf "pictimage animation 100 frames at 10 ms: %.1f frames shown per second (100 asked)\n", v["animation_fps"]
  }
  function pair(a, b, label) {
    if ((a in v) && (b in v))
      printf "pictimage %s: ours %.1f ms, peer %.1f ms, ratio %.2f\n", label, v[a] * 1000, v[b] * 1000, v[a] / v[b]
  }' "$work/24.txt" "$work/8.txt"
