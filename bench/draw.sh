#!/usr/bin/env bash
# Drawing on pictures against cairo's image surface, in one run: 10^4
# antialiased circles, a 10^4-vertex antialiased polygon and linear and
# radial gradients over a 2000 x 2000 picture.  Prints
# "draw name vs cairo: ours X ms, peer Y ms, ratio Z" (below 1: ours faster).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KEZ_BUILD_DIR:-$top/build/default}
tools="$build/bench"
if [ ! -x "$tools/draw_cairo" ]; then
  echo "draw: cairo not found, no peer"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$tools/draw_tkbench" > "$work/ours.txt"
"$tools/draw_cairo" > "$work/peer.txt"
awk 'NR == FNR { peer[$1] = $2; next }
     { printf "draw %s vs cairo: ours %.1f ms, peer %.1f ms, ratio %.2f\n",
              $1, $2 * 1000, peer[$1] * 1000, $2 / peer[$1] }' \
  "$work/peer.txt" "$work/ours.txt"
