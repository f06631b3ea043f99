#!/usr/bin/env bash
# The PostScript format: a 2000 x 2000 picture written as EPS against
# Pillow's EPS writer (python3-pil; both write hexadecimal samples; our
# level 2 ASCII85 line has the same peer), and a 20-page document read at
# 150 dpi through gs into pictures against gs alone rendering it with the
# same words, to /dev/null and into a pipe that cat drains.  Prints "name: ours X ms, peer Y ms, ratio Z" lines (below 1:
# ours faster).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KEZ_BUILD_DIR:-$top/build/default}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

command -v gs >/dev/null || { echo "eps: no gs on the search path"; exit 0; }
"$build/bench/eps_tkbench" "$work" > "$work/ours.txt"
peers="$work/peers.txt"
: > "$peers"
/usr/bin/python3 - "$work" >> "$peers" <<'PY'
import io, subprocess, sys, time
d = sys.argv[1]
def best(runs, f):
    t = 1e30
    for _ in range(runs):
        t0 = time.perf_counter(); f(); t = min(t, time.perf_counter() - t0)
    return t
def report(name, value):
    print("%s %.6f" % (name, value), flush=True)
try:
    from PIL import Image
    rgb = Image.frombytes("RGB", (2000, 2000), open(d + "/pixels.rgb", "rb").read())
    t = best(3, lambda: rgb.save(io.BytesIO(), "EPS"))
    report("eps_encode", t)
    report("eps2_encode", t)
except ImportError:
    pass
doc = open(d + "/pages.ps", "rb").read()
words = ["gs", "-dEPSCrop", "-dSAFER", "-q", "-sDEVICE=ppmraw", "-dBATCH",
         "-sPAPERSIZE=letter", "-r150x150", "-dNOPAUSE", "-sOutputFile=-", "-"]
def gs_alone():
    with open("/dev/null", "wb") as null:
        subprocess.run(words, input=doc, stdout=null, check=True)
def gs_piped():
    with open("/dev/null", "wb") as null:
        cat = subprocess.Popen(["cat"], stdin=subprocess.PIPE, stdout=null)
        subprocess.run(words, input=doc, stdout=cat.stdin, check=True)
        cat.stdin.close()
        cat.wait()
report("gs_read", best(3, gs_alone))
report("gs_read_piped", best(3, gs_piped))
PY
# Our read is timed once; it stands against both gs peers.
awk '$1 == "gs_read" { print; print "gs_read_piped", $2; next } { print }' \
  "$work/ours.txt" > "$work/ours2.txt"
awk -v peersfile="$peers" '
  BEGIN { while ((getline line < peersfile) > 0) { split(line, f, " "); peer[f[1]] = f[2] } }
  {
    who = ($1 == "gs_read") ? "gs alone to /dev/null" : \
          ($1 == "gs_read_piped") ? "gs alone into a pipe" : "pillow"
    if ($1 in peer)
      printf "eps %s vs %s: ours %.1f ms, peer %.1f ms, ratio %.2f\n",
             $1, who, $2 * 1000, peer[$1] * 1000, $2 / peer[$1]
    else
      printf "eps %s: ours %.1f ms (no peer)\n", $1, $2 * 1000
  }' "$work/ours2.txt"
