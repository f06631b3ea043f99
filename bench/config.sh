#!/usr/bin/env bash
# The option engine against Tk_SetOptions, and clipping per element: runs
# config_tkbench under a virtual display.  Prints its own ratio lines.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KEZ_BUILD_DIR:-$top/build/default}
export KEZ_LIBRARY=${KEZ_LIBRARY:-$top/library}
if ! command -v xvfb-run >/dev/null; then
  echo "config: xvfb-run not found, skipped"
  exit 0
fi
exec xvfb-run -a "$build/bench/config_tkbench"
