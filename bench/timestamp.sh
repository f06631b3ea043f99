#!/usr/bin/env bash
# Date parsing and formatting: 10^6 date strings of four forms scanned by
# "timestamp scan", and 10^6 "timestamp format" calls, against Python's
# datetime.strptime and strftime on the same texts, in one run.  Both sides
# are measured as script-level calls.  Prints one "name: ours X ms, peer Y
# ms, ratio Z" line each (ratio below 1: ours is faster).  Set
# TIMESTAMP_BENCH_N to change the count.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KEZ_BUILD_DIR:-$top/build/default}
export KEZ_LIBRARY=${KEZ_LIBRARY:-$top/library}
n=${TIMESTAMP_BENCH_N:-1000000}
python=$(command -v python3 || true)
if [ -z "$python" ]; then
  echo "timestamp: python3 not found, skipped"
  exit 0
fi

ours=$("$build/bin/kezsh" "$top/bench/timestamp.tcl" "$n")

peer=$("$python" - "$n" <<'PY'
import sys, time
from datetime import datetime, timezone
n = int(sys.argv[1])
forms = [
    ("2009-01-05 22:30:00", "%Y-%m-%d %H:%M:%S"),
    ("Jan 5 2009 10:30 pm", "%b %d %Y %I:%M %p"),
    ("05.01.2009", "%d.%m.%Y"),
    ("2009-01-05T22:30:00-05:00", "%Y-%m-%dT%H:%M:%S%z"),
]
each = n // len(forms)
start = time.perf_counter()
for text, fmt in forms:
    for _ in range(each):
        datetime.strptime(text, fmt)
scan = (time.perf_counter() - start) * 1000
start = time.perf_counter()
for i in range(n):
    datetime.fromtimestamp(i * 37, timezone.utc).strftime("%Y-%m-%d %H:%M:%S")
fmt = (time.perf_counter() - start) * 1000
print(f"{scan:.1f} {fmt:.1f}")
PY
)

read -r ourScan ourFormat <<<"$ours"
read -r peerScan peerFormat <<<"$peer"
awk -v n="$n" -v os="$ourScan" -v of="$ourFormat" -v ps="$peerScan" \
    -v pf="$peerFormat" 'BEGIN {
  printf "timestamp scan %d texts: ours %.1f ms, python strptime %.1f ms, ratio %.2f\n", n, os, ps, os / ps
  printf "timestamp format %d times: ours %.1f ms, python strftime %.1f ms, ratio %.2f\n", n, of, pf, of / pf
}'
