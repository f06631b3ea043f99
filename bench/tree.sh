#!/usr/bin/env bash
# Tree command against tcllib's struct::tree (with tcllib-critcl's C
# accelerator) on a 1000 x 1000 tree built from a script: building, setting
# two values on each node, finding by label with a glob pattern, a
# depth-first walk running a script per node, dump and restore against
# serialize and deserialize; and XML import and export of a 50 MB document
# against Python's xml.etree.ElementTree (also on expat).  Prints
# "name: ours X ms, peer Y ms, ratio Z" lines (ratio below 1: ours faster).
# TREE_BENCH_N sets the fan-out, TREE_BENCH_XML_MB the document size,
# TREE_BENCH_REPEAT the runs of each step (the best one counts, on both
# sides: the machine may be busy with other work) and TREE_BENCH_ROUNDS
# the rounds of the three processes (ours, the peer's, the floor), run in
# turn so that a busy spell slows both sides alike; each step's best over
# the rounds counts.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KEZ_BUILD_DIR:-$top/build/default}
export KEZ_LIBRARY=${KEZ_LIBRARY:-$top/library}
n=${TREE_BENCH_N:-1000}
mb=${TREE_BENCH_XML_MB:-50}
# The quick mode of a full run (KEZ_BENCH_QUICK) takes fewer rounds.
repeat=${TREE_BENCH_REPEAT:-$([ -n "${KEZ_BENCH_QUICK:-}" ] && echo 2 || echo 3)}
rounds=${TREE_BENCH_ROUNDS:-$([ -n "${KEZ_BENCH_QUICK:-}" ] && echo 1 || echo 3)}
python=/usr/bin/python3
[ -x "$python" ] || python=""
tclsh=$(command -v tclsh8.6 || command -v tclsh || true)
work=$(mktemp -d /tmp/kez-treebench.XXXXXX)
trap 'rm -rf "$work"' EXIT
xml="$work/doc.xml"

# The document: records of attributes and text, one per line.
cat >"$work/gen.tcl" <<'TCL'
lassign $argv path mb
set f [open $path w]
fconfigure $f -translation lf -encoding utf-8
puts $f "<catalog>"
set size 0
set i 0
while {$size < $mb * 1000000} {
    set line "  <item id=\"$i\" kind=\"k[expr {$i % 7}]\"><name>item number $i</name><price>[expr {$i % 1000}].99</price></item>"
    puts $f $line
    incr size [string length $line]
    incr i
}
puts $f "</catalog>"
close $f
TCL
"$build/bin/kezsh" "$work/gen.tcl" "$xml" "$mb"

# The smaller of each field of two lines of numbers (the first may be empty).
least() {
  if [ -z "$1" ]; then echo "$2"; return; fi
  awk -v a="$1" -v b="$2" 'BEGIN { n = split(a, x); split(b, y); s = "";
    for (i = 1; i <= n; i++) { s = s (i > 1 ? " " : "") ((y[i] + 0 < x[i] + 0) ? y[i] : x[i]) } print s }'
}
ours="" peer="" floor="" havePeer=1 haveFloor=1
[ -n "$tclsh" ] || havePeer=0
[ -x "$build/bench/tree_bench" ] || haveFloor=0
for ((round = 0; round < rounds; round++)); do
  ours=$(least "$ours" "$("$build/bin/kezsh" "$top/bench/tree.tcl" "$n" "$xml" "$repeat")")
  if [ $havePeer -eq 1 ]; then
    if p=$("$tclsh" "$top/bench/tree_peer.tcl" "$n" "$repeat" 2>/dev/null); then
      peer=$(least "$peer" "$p")
    else
      havePeer=0
    fi
  fi
  if [ $haveFloor -eq 1 ]; then
    if f=$("$build/bench/tree_bench" --floor "$n" "$repeat"); then
      floor=$(least "$floor" "$f")
    else
      haveFloor=0
    fi
  fi
done
read -r oBuild oSet oFind oWalk oDump oRestore oXin oXout <<<"$ours"
report() {
  awk -v name="$1" -v o="$2" -v p="$3" -v peer="$4" \
      'BEGIN { printf "tree %s: ours %.1f ms, %s %.1f ms, ratio %.3f\n", name, o, peer, p, o / p }'
}
if [ $havePeer -eq 1 ]; then
  read -r pBuild pSet pFind pWalk pDump pRestore pWalkProc pDumpText pRestoreText <<<"$peer"
  report "build ${n}x${n}" "$oBuild" "$pBuild" "struct::tree"
  report "set 2 values/node" "$oSet" "$pSet" "struct::tree"
  report "find by label glob" "$oFind" "$pFind" "struct::tree"
  report "walk depth-first" "$oWalk" "$pWalk" "struct::tree"
  report "walk depth-first, one procedure call per node on both sides" "$oWalk" "$pWalkProc" "struct::tree"
  report "dump" "$oDump" "$pDump" "struct::tree serialize"
  report "dump as text" "$oDump" "$pDumpText" "struct::tree serialize as text"
  report "restore" "$oRestore" "$pRestore" "struct::tree deserialize"
  report "restore from text" "$oRestore" "$pRestoreText" "struct::tree deserialize from text"
  # The least any tree command can take for the script-driven steps: the
  # same loops over an empty C command (see tree_bench.cpp).
  if [ $haveFloor -eq 1 ]; then
    read -r fBuild fSet fWalk <<<"$floor"
    report "build floor (an empty C command)" "$fBuild" "$pBuild" "struct::tree"
    report "set floor (an empty C command)" "$fSet" "$pSet" "struct::tree"
    report "walk floor (the procedure called from C)" "$fWalk" "$pWalk" "struct::tree"
    report "walk depth-first against its floor" "$oWalk" "$fWalk" "the procedure called from C"
  fi
else
  echo "tree: tcllib struct::tree with its C accelerator not found, skipped"
fi
if [ -n "$python" ]; then
  read -r pXin pXout <<<"$("$python" - "$xml" "$work/py-out.xml" "$((repeat * rounds))" <<'PY'
import os, sys, time
import xml.etree.ElementTree as ET
imp = exp = float("inf")
for _ in range(int(sys.argv[3])):
    start = time.perf_counter()
    tree = ET.parse(sys.argv[1])
    imp = min(imp, (time.perf_counter() - start) * 1000)
    start = time.perf_counter()
    tree.write(sys.argv[2], encoding="utf-8")
    exp = min(exp, (time.perf_counter() - start) * 1000)
    del tree
    # The quick mode of a full run times steps of more than two seconds
    # once (each of these takes some four).
    if "KEZ_BENCH_QUICK" in os.environ and min(imp, exp) > 2000:
        break
print(f"{imp:.1f} {exp:.1f}")
PY
)"
  report "xml import ${mb} MB" "$oXin" "$pXin" "ElementTree parse"
  report "xml export ${mb} MB" "$oXout" "$pXout" "ElementTree write"
else
  echo "tree xml: python3 not found, skipped"
fi
