#!/usr/bin/env bash
# Runs every benchmark of the build directory given as $1 and prints one
# ratio line each.  A benchmark is a program in <build>/bench/ (from
# <name>_bench.cpp) or a script bench/<name>.sh; each prints its own
# "name: ours X, peer Y, ratio Z" lines.  The wall time of each benchmark
# and of the whole run goes to stderr as "bench time: NAME S s" lines,
# which are no ratio lines.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build/default}
export KEZ_LIBRARY="$top/library"
export KEZ_BUILD_DIR="$(cd "$build" && pwd)"
# The scripts' quick mode: fewer runs of each step (the best counts) and
# the same lines, so that the whole set fits in its time on a busy machine.
# KEZ_BENCH_QUICK= (empty) in the environment keeps the full runs.
if [ -n "${KEZ_BENCH_QUICK-1}" ]; then
  export KEZ_BENCH_QUICK=1
else
  unset KEZ_BENCH_QUICK
fi
status=0
found=0
# Seconds since the epoch, to the microsecond (bash 5 has it built in).
now() { echo "${EPOCHREALTIME:-$(date +%s.%N)}"; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }
start=$(now)
for prog in "$build"/bench/*_bench; do
  [ -x "$prog" ] || continue
  found=1
  t0=$(now)
  "$prog" || status=1
  echo "bench time: $(basename "$prog") $(elapsed "$t0" "$(now)") s" >&2
done
for script in "$top"/bench/*.sh; do
  [ "$(basename "$script")" = run.sh ] && continue
  found=1
  t0=$(now)
  bash "$script" || status=1
  echo "bench time: $(basename "$script" .sh) $(elapsed "$t0" "$(now)") s" >&2
done
[ $found -eq 1 ] || echo "bench: no benchmarks yet"
echo "bench time: total $(elapsed "$start" "$(now)") s" >&2
exit $status
