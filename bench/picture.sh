#!/usr/bin/env bash
# Picture engine on a 4000 x 3000 RGBA picture against its outside peers in
# one run: Pillow (python3-pil) for every operation, pixman for
# compositing, ImageMagick (single-threaded, its -bench timing) for the
# resampling and rotation; then our portable table against our fast one
# and compositing against a plain copy of the same bytes.  Prints
# "name: ours X ms, peer Y ms, ratio Z" lines (ratio below 1: ours faster).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KEZ_BUILD_DIR:-$top/build/default}
tools="$build/bench"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$tools/picture_tkbench" "$work" > "$work/ours.txt"
peers="$work/peers.txt"
: > "$peers"
if [ -x "$tools/picture_pixman" ]; then
  "$tools/picture_pixman" "$work" >> "$peers"
fi
if /usr/bin/python3 -c 'import PIL' 2>/dev/null; then
  /usr/bin/python3 - "$work" >> "$peers" <<'PY'
import sys, time
from PIL import Image, ImageFilter
d = sys.argv[1]
W, H = 4000, 3000
src = Image.frombytes("RGBA", (W, H), open(d + "/picture_src.rgba", "rb").read())
fg = Image.frombytes("RGBA", (W, H), open(d + "/picture_fg.rgba", "rb").read())
def best(runs, f):
    t = 1e30
    for _ in range(runs):
        t0 = time.perf_counter(); f(); t = min(t, time.perf_counter() - t0)
    return t
ops = [
    ("resample_box_down", 3, lambda: src.resize((1000, 750), Image.BOX)),
    ("resample_lanczos3_up", 2, lambda: src.resize((8000, 6000), Image.LANCZOS)),
    ("composite", 5, lambda: Image.alpha_composite(src, fg)),
    ("blur_box_4", 3, lambda: src.filter(ImageFilter.BoxBlur(4))),
    ("rotate_33", 3, lambda: src.rotate(33, Image.BILINEAR, expand=True)),
    ("quantize_256", 3, lambda: src.quantize(256)),
    ("greyscale", 3, lambda: src.convert("L")),
]
for name, runs, f in ops:
    print("%s_pillow %.6f" % (name, best(runs, f)), flush=True)
PY
fi
if command -v convert > /dev/null; then
  export MAGICK_THREAD_LIMIT=1
  convert -size 4000x3000 -depth 8 "rgba:$work/picture_src.rgba" "$work/src.mpc"
  now() { date +%s.%N; }
  # One single-threaded run, less the time to read the picture and do
  # nothing (the same command without the operation).
  t0=$(now); convert -limit thread 1 "$work/src.mpc" null:; t1=$(now)
  base=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
  magick_time() {
    local name=$1; shift
    local s e
    s=$(now); convert -limit thread 1 "$work/src.mpc" "$@" null:; e=$(now)
    awk -v n="$name" -v a="$s" -v b="$e" -v base="$base" \
      'BEGIN { printf "%s_imagemagick %.6f\n", n, b - a - base }' >> "$peers"
  }
  magick_time resample_box_down -filter Box -resize 1000x750!
  magick_time resample_lanczos3_up -filter Lanczos -resize 8000x6000!
  magick_time rotate_33 -virtual-pixel transparent -interpolate bilinear +distort SRT 33
  magick_time greyscale -colorspace Gray
fi

awk -v peersfile="$peers" '
  BEGIN { while ((getline line < peersfile) > 0) { split(line, f, " "); peer[f[1]] = f[2] } }
  { ours[$1] = $2; order[++n] = $1 }
  END {
    for (i = 1; i <= n; i++) {
      name = order[i]
      if (name ~ /_portable$/ || name == "copy") continue
      for (p = 1; p <= 3; p++) {
        kind = (p == 1) ? "pillow" : (p == 2) ? "pixman" : "imagemagick"
        key = name "_" kind
        if (key in peer)
          printf "picture %s vs %s: ours %.1f ms, peer %.1f ms, ratio %.2f\n",
                 name, kind, ours[name] * 1000, peer[key] * 1000, ours[name] / peer[key]
      }
      if ((name "_portable") in ours)
        printf "picture %s fast vs portable: ours %.1f ms, peer %.1f ms, ratio %.2f\n",
               name, ours[name] * 1000, ours[name "_portable"] * 1000,
               ours[name] / ours[name "_portable"]
    }
    printf "picture composite vs plain copy: ours %.1f ms, peer %.1f ms, ratio %.2f\n",
           ours["composite"] * 1000, ours["copy"] * 1000, ours["composite"] / ours["copy"]
  }' "$work/ours.txt"
