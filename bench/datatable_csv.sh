#!/usr/bin/env bash
# CSV import and export of a data table against Python's csv module and
# pandas (read_csv with dtype=str, since our import makes string columns,
# and to_csv) on a file of 10^6 rows x 10 mixed columns (about 100 MB):
# integers, decimals, words, dates and quoted texts holding the separator.
# Prints "name: ours X ms, peer Y ms, ratio Z" lines (ratio below 1: ours
# faster).  DT_CSV_BENCH_ROWS sets the number of rows.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KEZ_BUILD_DIR:-$top/build/default}
export KEZ_LIBRARY=${KEZ_LIBRARY:-$top/library}
rows=${DT_CSV_BENCH_ROWS:-1000000}
python=/usr/bin/python3
if [ ! -x "$python" ]; then
  echo "datatable csv: python3 not found, skipped"
  exit 0
fi
work=$(mktemp -d /tmp/kez-csvbench.XXXXXX)
trap 'rm -rf "$work"' EXIT
csv="$work/in.csv"

"$python" - "$csv" "$rows" <<'PY'
import sys
path, n = sys.argv[1], int(sys.argv[2])
words = ["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"]
with open(path, "w", newline="") as f:
    f.write("id,count,price,ratio,name,code,date,note,flag,city\n")
    for i in range(n):
        w = words[i % 8]
        f.write(f"{i},{i * 7 % 100000},{i % 1000}.{i % 100:02d},{(i % 997) / 997:.6f},"
                f"{w}{i % 1000},K{i % 50000:05d},2024-{1 + i % 12:02d}-{1 + i % 28:02d},"
                f"\"{w}, item {i % 100}\",{'yes' if i % 3 else 'no'},City{i % 300}\n")
PY

cat >"$work/ours.tcl" <<'TCL'
lassign $argv in out
set t [kez::datatable create]
set t0 [clock microseconds]
$t import csv -file $in -separator ,
set t1 [clock microseconds]
$t export csv -file $out -columnlabels 0
set t2 [clock microseconds]
if {[$t numrows] < 2 || [$t numcolumns] != 10} {
    error "import read [$t numrows] rows, [$t numcolumns] columns"
}
puts "[expr {($t1 - $t0) / 1000.0}] [expr {($t2 - $t1) / 1000.0}]"
TCL
read -r oIn oOut <<<"$("$build/bin/kezsh" "$work/ours.tcl" "$csv" "$work/ours.csv")"

read -r cIn cOut <<<"$("$python" - "$csv" "$work/py.csv" <<'PY'
import csv, sys, time
start = time.perf_counter()
with open(sys.argv[1], newline="") as f:
    rows = list(csv.reader(f))
imp = (time.perf_counter() - start) * 1000
start = time.perf_counter()
with open(sys.argv[2], "w", newline="") as f:
    csv.writer(f).writerows(rows)
exp = (time.perf_counter() - start) * 1000
print(f"{imp:.1f} {exp:.1f}")
PY
)"
report() {
  awk -v name="$1" -v o="$2" -v p="$3" -v peer="$4" \
      'BEGIN { printf "datatable csv %s: ours %.1f ms, %s %.1f ms, ratio %.3f\n", name, o, peer, p, o / p }'
}
report "import ${rows} rows" "$oIn" "$cIn" "python csv.reader"
report "export ${rows} rows" "$oOut" "$cOut" "python csv.writer"
if pd=$("$python" - "$csv" "$work/pd.csv" 2>/dev/null <<'PY'
import sys, time
import pandas as pd
start = time.perf_counter()
df = pd.read_csv(sys.argv[1], dtype=str, engine="c")
imp = (time.perf_counter() - start) * 1000
start = time.perf_counter()
df.to_csv(sys.argv[2], index=False)
exp = (time.perf_counter() - start) * 1000
print(f"{imp:.1f} {exp:.1f}")
PY
); then
  read -r pIn pOut <<<"$pd"
  report "import ${rows} rows" "$oIn" "$pIn" "pandas read_csv(dtype=str)"
  report "export ${rows} rows" "$oOut" "$pOut" "pandas to_csv"
else
  echo "datatable csv: pandas not found, skipped"
fi
