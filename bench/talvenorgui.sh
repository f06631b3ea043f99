#!/usr/bin/env bash
# The framework GUI package against outside peers on the same data: the
# difference viewer's diffs of two 100,000-line files with 1 % of the lines
# changed against GNU diff (time and memory); a listbox of 100,000 elements
# with per-element colours against Tk's listbox with itemconfigure (insert,
# 1000 random see, 100 full redraws); PdbToVtk -bonds auto on 20,000 and
# 100,000 atoms against Open Babel's bond perception (reading PDB); DxToVtk of a uniform
# grid against the same conversion in Tcl with split and scan.  Prints
# "name: ours X ms, peer Y ms, ratio Z" lines (ratio below 1: ours faster).
# TVGUI_BENCH_LIST sets the listbox size, TVGUI_BENCH_GRID the grid's edge
# (256), TVGUI_BENCH_REPEAT the runs of each step (the best counts).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KEZ_BUILD_DIR:-$top/build/default}
nList=${TVGUI_BENCH_LIST:-100000}
grid=${TVGUI_BENCH_GRID:-256}
# The quick mode of a full run (KEZ_BENCH_QUICK) takes two runs a step.
repeat=${TVGUI_BENCH_REPEAT:-$([ -n "${KEZ_BENCH_QUICK:-}" ] && echo 2 || echo 3)}
if [ ! -f "$build/lib/TalvenorGUI/pkgIndex.tcl" ]; then
  echo "talvenorgui: $build/lib/TalvenorGUI not built, skipped"
  exit 0
fi
work=$(mktemp -d /tmp/kez-tvguibench.XXXXXX)
trap 'rm -rf "$work"' EXIT

cat >"$work/gen.tcl" <<'TCL'
lassign $argv work grid
expr {srand(46)}
proc save { path text } {
    set f [open $path w]
    fconfigure $f -translation lf
    puts -nonewline $f $text
    close $f
}
# Two texts of 100,000 lines, one line in a hundred changed.
set a {}
set b {}
for {set i 0} {$i < 100000} {incr i} {
    set line "line $i of the text [expr {int(rand() * 1e6)}]"
    lappend a $line
    lappend b [expr {$i % 100 == 37 ? "changed $line" : $line}]
}
save $work/a.txt [join $a \n]\n
save $work/b.txt [join $b \n]\n
# Atoms in chains 1.5 A apart along x, the chains 3.2 A apart: two bonds
# an atom, as in a polymer (a dense lattice makes Open Babel's perception of
# bond orders, not its distance rule, the work measured).
foreach n {20000 100000} {
    set out {}
    for {set i 0} {$i < $n} {incr i} {
        set chain [expr {$i / 100}]
        set x [expr {($i % 100) * 1.5 + rand() * 0.1}]
        set y [expr {($chain % 40) * 3.2}]
        set z [expr {($chain / 40) * 3.2}]
        set el [lindex {C C C O C} [expr {$i % 5}]]
        lappend out [format "ATOM  %5d  %-3s MOL A   1    %8.3f%8.3f%8.3f  1.00  0.00          %2s" \
                         [expr {$i % 100000}] $el $x $y $z $el]
    }
    save $work/atoms$n.pdb [join $out \n]\n
}
# A uniform grid, four values a line.
set n [expr {$grid * $grid * $grid}]
set block {}
for {set i 0} {$i < 64} {incr i} {
    lappend block [format "%.4f %.4f %.4f %.4f" [expr {rand()}] [expr {rand()}] [expr {rand()}] [expr {rand()}]]
}
set block [join $block \n]\n
set f [open $work/grid.dx w]
puts $f "object 1 class gridpositions counts $grid $grid $grid"
puts $f "origin 0 0 0\ndelta 1 0 0\ndelta 0 1 0\ndelta 0 0 1"
puts $f "object 3 class array type double rank 0 items $n data follows"
puts -nonewline $f [string repeat $block [expr {$n / 256}]]
close $f
TCL
tclsh8.6 "$work/gen.tcl" "$work" "$grid"

# The slow outside peers (Open Babel, most of a minute at 100,000 atoms, and
# the DX conversion in plain Tcl) run once each, in processes of their own
# beside ours: each uses one core of a machine with more, and their times
# are their own elapsed times.  XYZ is Open Babel's cheapest writer; the
# bonds are perceived when the PDB is read.
tclsh8.6 "$top/bench/dxtcl.tcl" "$work/grid.dx" > "$work/dxtcl.txt" 2>/dev/null &
dxPid=$!
haveObabel=0
if command -v obabel >/dev/null; then
  haveObabel=1
  (for n in 20000 100000; do
     /usr/bin/time -f %e -o "$work/obabel$n" \
       obabel -ipdb "$work/atoms$n.pdb" -oxyz -O "$work/out$n.xyz" >/dev/null 2>&1 || true
   done) &
  obabelPid=$!
fi

declare -A ours
while read -r name value; do
  ours[$name]=$value
done < <(TCLLIBPATH="$build/lib" xvfb-run -a wish8.6 "$top/bench/talvenorgui.tcl" "$work" "$nList" "$repeat")
wait "$dxPid" || true
read -r _ value < "$work/dxtcl.txt" && ours[dxTcl]=$value

best() {  # best of $repeat runs of a command, in seconds
  local t best=""
  for _ in $(seq "$repeat"); do
    /usr/bin/time -f %e -o "$work/time" "$@" >/dev/null 2>&1 || true
    t=$(tail -1 "$work/time")
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
  done
  echo "$best"
}
# Sub-second steps are timed by the shell with nanoseconds.
bestNs() {
  local s e t best=""
  for _ in $(seq "$repeat"); do
    s=$(date +%s%N); "$@" >/dev/null 2>&1 || true; e=$(date +%s%N)
    t=$(( (e - s) / 1000 ))
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  awk -v us="$best" 'BEGIN { printf "%.6f\n", us / 1e6 }'
}
report() {
  awk -v name="$1" -v o="$2" -v p="$3" -v peer="$4" \
      'BEGIN { printf "talvenorgui %s: ours %.1f ms, %s %.1f ms, ratio %.3f\n", name, o * 1000, peer, p * 1000, o / p }'
}

pDiff=$(bestNs diff "$work/a.txt" "$work/b.txt")
report "diff of 100,000 lines, 1 % changed" "${ours[diff100k]}" "$pDiff" "GNU diff"
/usr/bin/time -f %M -o "$work/time" diff /dev/null /dev/null >/dev/null
base=$(tail -1 "$work/time")
/usr/bin/time -f %M -o "$work/time" diff "$work/a.txt" "$work/b.txt" >/dev/null || true
peak=$(tail -1 "$work/time")
awk -v o="${ours[diff100kRssKb]}" -v p="$((peak - base))" \
    'BEGIN { printf "talvenorgui diff of 100,000 lines, memory: ours %d kB, GNU diff %d kB, ratio %.3f\n", o, p, o / (p > 0 ? p : 1) }'
awk -v o="${ours[diffShifted10k]}" \
    'BEGIN { printf "talvenorgui diff of 10,000 equal lines against them shifted by one: ours %.1f ms (no peer: quadratic by design)\n", o * 1000 }'
report "listbox insert of $nList coloured elements" "${ours[listboxInsert_ours]}" "${ours[listboxInsert_tk]}" "Tk listbox"
report "listbox 1000 random see" "${ours[listboxSee_ours]}" "${ours[listboxSee_tk]}" "Tk listbox"
report "listbox 100 full redraws" "${ours[listboxRedraw_ours]}" "${ours[listboxRedraw_tk]}" "Tk listbox"
if [ "$haveObabel" = 1 ]; then
  wait "$obabelPid" || true
  for n in 20000 100000; do
    p=$(tail -1 "$work/obabel$n")
    report "PdbToVtk -bonds auto, $n atoms" "${ours[pdbAuto$n]}" "$p" "obabel"
  done
else
  echo "talvenorgui pdb: obabel (openbabel) not found, skipped"
fi
report "DxToVtk of a ${grid}^3 grid" "${ours[dx]}" "${ours[dxTcl]}" "Tcl split and scan"
