#!/usr/bin/env bash
# bgexec against Tcl's own exec and open | on 200 short pipelines.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KEZ_BUILD_DIR:-$top/build/default}
export KEZ_LIBRARY=${KEZ_LIBRARY:-$top/library}
exec "$build/bin/kezsh" "$top/bench/bgexec.tcl"
