#!/usr/bin/env bash
# The picture file formats against Pillow (python3-pil) and Tk photo on the
# same bytes, each in process: PNG 4000 x 3000 RGBA decoding and level-9
# encoding (with the sizes), JPEG 6000 x 4000 decoding (accurate DCT) and
# quality-90 encoding, a 2000 x 2000 GIF of 256 colours and a 50-frame
# 500 x 500 animation both ways, and a 64 KB EXIF block parsed 10^4 times
# (Pillow: a new Exif().load each time, the Exif and GPS directories and
# every value).  Pillow writes GIF from paletted pixels (and, as pillow_rgb,
# from the RGB pixels ours gets, finding the palette itself).  Prints "name: ours X ms, peer Y ms, ratio Z" lines (ratio
# below 1: ours faster).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KEZ_BUILD_DIR:-$top/build/default}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat > "$work/pillow.py" <<'PY'
import io, os, sys, time
from PIL import Image
d, part = sys.argv[1], sys.argv[2]
quick = "KEZ_BENCH_QUICK" in os.environ
def best(runs, f):
    # The quick mode of a full run takes at most two runs, and one of a
    # step of more than two seconds.
    if quick:
        runs = min(runs, 2)
    t = 1e30
    for _ in range(runs):
        t0 = time.perf_counter(); f(); t = min(t, time.perf_counter() - t0)
        if quick and t > 2.0:
            break
    return t
def report(name, value):
    print("%s %.6f" % (name, value), flush=True)
def read(name):
    return open(d + "/" + name, "rb").read()

if part == "png_encode":
    rgba = Image.frombytes("RGBA", (4000, 3000), read("png.rgba"))
    out = io.BytesIO()
    def png_encode():
        out.seek(0); out.truncate()
        rgba.save(out, "PNG", compress_level=9)
    report("png_encode_pillow", best(1, png_encode))
    report("png_encode_size_pillow", len(out.getvalue()))
    sys.exit(0)

png = read("ours.png")
report("png_decode_pillow", best(3, lambda: Image.open(io.BytesIO(png)).load()))

jpg = read("ours.jpg")
report("jpg_decode_pillow", best(3, lambda: Image.open(io.BytesIO(jpg)).load()))
rgb = Image.frombytes("RGB", (6000, 4000), read("jpg.rgb"))
report("jpg_encode_pillow", best(3, lambda: rgb.save(io.BytesIO(), "JPEG", quality=90)))

gif = read("ours.gif")
report("gif_decode_pillow", best(3, lambda: Image.open(io.BytesIO(gif)).convert("RGBA")))
p = Image.frombytes("P", (2000, 2000), read("gif.idx"))
p.putpalette(read("gif.pal"))
report("gif_encode_pillow", best(3, lambda: p.save(io.BytesIO(), "GIF", optimize=False)))
# From the same RGB pixels as ours gets, Pillow finds the palette itself.
rgb256 = p.convert("RGB")
report("gif_encode_pillow_rgb", best(3, lambda: rgb256.save(io.BytesIO(), "GIF", optimize=False)))

anim = read("anim.gif")
def anim_decode():
    im = Image.open(io.BytesIO(anim))
    for i in range(im.n_frames):
        im.seek(i)
        im.convert("RGBA")
report("anim_decode_pillow", best(3, anim_decode))
idx = read("anim.idx")
pal = read("anim.pal")
frames = []
for i in range(50):
    f = Image.frombytes("P", (500, 500), idx[i * 250000:(i + 1) * 250000])
    f.putpalette(pal)
    frames.append(f)
report("anim_encode_pillow", best(3, lambda: frames[0].save(io.BytesIO(), "GIF", save_all=True,
                                                            append_images=frames[1:], duration=200,
                                                            loop=0, optimize=False)))

exif = read("exif.bin")
def exif_parse():
    for _ in range(10000):
        e = Image.Exif()
        e.load(exif)
        for ifd in (e, e.get_ifd(0x8769), e.get_ifd(0x8825)):
            for k, v in ifd.items():
                pass
report("exif_parse_pillow", best(3, exif_parse))
PY
havePillow=0
/usr/bin/python3 -c 'import PIL' 2>/dev/null && havePillow=1

# Both level-9 PNG encodings take some 25 s on one core each: Pillow's runs
# in a process of its own beside ours, from the moment our program has
# written the pixels (the machine has cores to spare).  The other steps
# run one after the other.
"$build/bench/formats_tkbench" "$work" > "$work/ours.txt" &
oursPid=$!
pngPid=""
if [ $havePillow -eq 1 ]; then
  while [ ! -e "$work/png.rgba" ] && kill -0 "$oursPid" 2>/dev/null; do
    sleep 0.05
  done
  if [ -e "$work/png.rgba" ]; then
    /usr/bin/python3 "$work/pillow.py" "$work" png_encode > "$work/pillow-png.txt" &
    pngPid=$!
  fi
fi
wait "$oursPid"
peers="$work/peers.txt"
: > "$peers"
xvfb-run -a "$build/bin/kezwish" "$top/bench/formats.tcl" "$work" >> "$peers"
if [ $havePillow -eq 1 ]; then
  /usr/bin/python3 "$work/pillow.py" "$work" rest >> "$peers"
fi
if [ -n "$pngPid" ]; then
  wait "$pngPid"
  cat "$work/pillow-png.txt" >> "$peers"
fi

awk -v peersfile="$peers" '
  BEGIN { while ((getline line < peersfile) > 0) { split(line, f, " "); peer[f[1]] = f[2] } }
  { ours[$1] = $2; order[++n] = $1 }
  END {
    for (i = 1; i <= n; i++) {
      name = order[i]
      if (name ~ /_size$/) {
        if ((name "_pillow") in peer)
          printf "formats %s vs pillow: ours %d bytes, peer %d bytes, ratio %.2f\n",
                 name, ours[name], peer[name "_pillow"], ours[name] / peer[name "_pillow"]
        continue
      }
      for (p = 1; p <= 3; p++) {
        kind = (p == 1) ? "pillow" : (p == 2) ? "pillow_rgb" : "photo"
        key = name "_" kind
        if (key in peer)
          printf "formats %s vs %s: ours %.1f ms, peer %.1f ms, ratio %.2f\n",
                 name, kind, ours[name] * 1000, peer[key] * 1000, ours[name] / peer[key]
      }
    }
  }' "$work/ours.txt"
