#!/usr/bin/env bash
# Runs every benchmark of the build directory given as $1 and prints one
# ratio line each.  A benchmark is a program in <build>/bench/ (from
# <name>_bench.cpp) or a script bench/<name>.sh; each prints its own
# "name: ours X, peer Y, ratio Z" lines.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build/default}
export KEZ_LIBRARY="$top/library"
export KEZ_BUILD_DIR="$(cd "$build" && pwd)"
status=0
found=0
for prog in "$build"/bench/*_bench; do
  [ -x "$prog" ] || continue
  found=1
  "$prog" || status=1
done
for script in "$top"/bench/*.sh; do
  [ "$(basename "$script")" = run.sh ] && continue
  found=1
  bash "$script" || status=1
done
[ $found -eq 1 ] || echo "bench: no benchmarks yet"
exit $status
