#!/usr/bin/env bash
# Text drawn into pictures against Pillow's ImageDraw.text and cairo's
# cairo_show_text, in one run: TEXT_COUNT (10000) strings of 40 characters
# at 12 points into a 1024 x 1024 picture, without and with "-shadow 3"
# (Pillow's shadow: the text drawn on a layer, box-blurred by 3 and pasted
# under the text).  Our module keeps each font file's face open between
# calls; the peers load their font once too.  Prints
# "picttext NAME vs PEER: ours X ms, peer Y ms, ratio Z" (below 1: ours
# faster).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KEZ_BUILD_DIR:-$top/build/default}
export KEZ_LIBRARY=${KEZ_LIBRARY:-$top/library}
export TCLLIBPATH="$build/lib"
font=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
if [ ! -f "$font" ]; then
  echo "picttext: $font not found, no benchmark"
  exit 0
fi
exec xvfb-run -a "$build/bin/kezwish" "$top/bench/picttext.tcl" "${TEXT_COUNT:-10000}" "$font" \
  "$build/bench/picttext_cairo"
