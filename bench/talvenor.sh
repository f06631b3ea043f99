#!/usr/bin/env bash
# The Talvenor package's encoding and slice against their peers, in one
# plain tclsh run: encode and decode of 100 MB against Tcl's zlib compress
# with binary encode base64 and against gzip -c | base64, and slice of a
# 10 MB text against Tcl's split.  One "name: ours X ms, peer Y ms, ratio
# Z" line each (below 1: ours is faster).  TALVENOR_MB changes the size.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KEZ_BUILD_DIR:-$top/build/default}
export TCLLIBPATH="$build/lib"
exec tclsh8.6 "$top/bench/talvenor.tcl" "${TALVENOR_MB:-100}"
