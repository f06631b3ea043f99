#!/usr/bin/env bash
# Base64 encode/decode and CRC-32 of 100 MB: our commands against Tcl's own
# binary encode/decode base64 and zlib crc32, in one kezsh run.  Prints one
# "name: ours X ms, peer Y ms, ratio Z" line each (ratio below 1: ours is
# faster).  Set CODECS_MB to change the size.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KEZ_BUILD_DIR:-$top/build/default}
export KEZ_LIBRARY=${KEZ_LIBRARY:-$top/library}
exec "$build/bin/kezsh" "$top/bench/codecs.tcl" "${CODECS_MB:-100}"
