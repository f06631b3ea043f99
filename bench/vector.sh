#!/usr/bin/env bash
# Vectors against numpy on the same data in one run: the instance form of
# an expression over 10^6 and 10^7 elements (also against a plain copy of
# the same bytes, the machine's memory bandwidth), set from a Tcl list and
# values back (against numpy.array/tolist and Tcl's lmap), sort of 10^6
# doubles, a complex FFT of 2^20 samples and binread of 100 MB (against
# numpy.fromfile).  Prints "name: ours X ms, peer Y ms, ratio Z" lines
# (ratio below 1: ours is faster).  Set VECTOR_MB for the binread size.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KEZ_BUILD_DIR:-$top/build/default}
export KEZ_LIBRARY=${KEZ_LIBRARY:-$top/library}
python=/usr/bin/python3
if ! "$python" -c 'import numpy' 2>/dev/null; then
  echo "vector: numpy missing (scripts/install-deps.sh --bench)"
  exit 1
fi
work=$(mktemp -d /tmp/kez-vector-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
# The data: doubles written once by numpy, read by both sides.
"$python" "$top/bench/vector.py" data "$work" "${VECTOR_MB:-100}"
"$python" "$top/bench/vector.py" time "$work" > "$work/peer.txt"
exec "$build/bin/kezsh" "$top/bench/vector.tcl" "$work" "$work/peer.txt"
