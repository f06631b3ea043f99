#!/usr/bin/env bash
# Rotated text labels against Tk canvas text: runs text_tkbench
# under a virtual display.  Prints its own ratio lines.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KEZ_BUILD_DIR:-$top/build/default}
export KEZ_LIBRARY=${KEZ_LIBRARY:-$top/library}
if ! command -v xvfb-run >/dev/null; then
  echo "text: xvfb-run not found, skipped"
  exit 0
fi
exec xvfb-run -a -s "-screen 0 1280x1024x24" "$build/bench/text_tkbench"
