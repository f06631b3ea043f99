#!/usr/bin/env bash
# Runs kezwish on the demo script.  Without a display it runs under Xvfb and
# saves a screenshot to build/demo.png.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
export KEZ_LIBRARY="$top/library"
wish="$top/build/default/bin/kezwish"
if [ -n "${DISPLAY:-}" ]; then
  exec "$wish" "$top/demos/demo.tcl"
fi
shot="$top/build/demo.png"
KEZ_DEMO_SNAPSHOT="$shot" xvfb-run -a -s "-screen 0 1280x1024x24" \
  bash -c '"$0" "$1" & pid=$!; sleep 3; import -window root "$KEZ_DEMO_SNAPSHOT"; kill $pid 2>/dev/null; wait $pid 2>/dev/null || true' \
  "$wish" "$top/demos/demo.tcl"
echo "demo: screenshot saved to $shot"
