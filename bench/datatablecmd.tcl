# Driven by datatablecmd.sh: argv is the row count.
if { [catch { package require sqlite3 }] || [catch { package require struct::matrix }] } {
    puts "datatablecmd: sqlite3 or struct::matrix missing (scripts/install-deps.sh --bench)"
    exit 1
}
namespace import ::kez::datatable
set n [lindex $argv 0]
set here [file dirname [info script]]
source [file join $here datatablecmd_data.tcl]
# The peer's deserialize runs in a process of its own from the start (it
# takes tens of seconds a run, ours well under one); its line reads it.
set matrixPeer [open |[list [info nameofexecutable] \
                           [file join $here datatablecmd_matrix.tcl] $n] r]

# Milliseconds of the best of REPEAT runs of SCRIPT at the caller's level
# (in the quick mode of a full run at most two, and one for a step of more
# than two seconds, long enough to even out the machine's noise).
proc ms { script {repeat 3} } {
    set quick [info exists ::env(KEZ_BENCH_QUICK)]
    if { $quick && $repeat > 2 } {
        set repeat 2
    }
    set best Inf
    for { set i 0 } { $i < $repeat } { incr i } {
        set t0 [clock microseconds]
        uplevel 1 $script
        set t [expr { ([clock microseconds] - $t0) / 1000.0 }]
        if { $t < $best } {
            set best $t
        }
        if { $quick && $best > 2000.0 } {
            break
        }
    }
    return $best
}

proc report { name ours peer } {
    emit [format "%s: ours %.1f ms, peer %.1f ms, ratio %.2f" $name $ours $peer \
              [expr { $ours / $peer }]]
}

# Prints LINE, or keeps it while the lines wait for the peer's deserialize.
proc emit { line } {
    if { [info exists ::held] } {
        lappend ::held $line
    } else {
        puts $line
    }
}

lassign [columnsOf $n] a b c d e

set t [datatable create]
$t column create -label a -type double
$t column create -label b -type double
$t column create -label c -type long
$t column create -label d -type string
$t column create -label x -type double
$t column values a $a
$t column values b $b
$t column values c $c
$t column values d $d
$t column values x $e

sqlite3 db :memory:
db eval { CREATE TABLE t(a REAL, b REAL, c INTEGER, d TEXT, x REAL) }
db transaction {
    foreach va $a vb $b vc $c vd $d vx $e {
        db eval { INSERT INTO t VALUES($va, $vb, $vc, $vd, $vx) }
    }
}

# sort: the sorted row order as a list (the in-place sort comes last).
set ours [ms { set r1 [$t sort -columns {a b} -list] }]
set peer [ms { set r2 [db eval { SELECT rowid FROM t ORDER BY a, b }] }]
report "sort -columns {a b} -list, $n rows vs SQLite ORDER BY" $ours $peer
set sortPeer $peer

# find: one compiled expression per row.
set ours [ms { set f1 [$t find {$x > 0.5}] }]
set peer [ms { set f2 [db eval { SELECT rowid FROM t WHERE x > 0.5 }] }]
report "find {\$x > 0.5}, $n rows vs SQLite SELECT WHERE" $ours $peer
set loop [ms {
    set f3 {}
    set nr [$t numrows]
    for { set i 0 } { $i < $nr } { incr i } {
        if { [$t get $i x] > 0.5 } {
            lappend f3 $i
        }
    }
} 1]
report "find {\$x > 0.5}, $n rows vs a Tcl loop over the rows" $ours $loop
if { [llength $f1] != [llength $f2] || [llength $f1] != [llength $f3] } {
    puts "datatablecmd: find results differ"
    exit 1
}

# dump and restore of 5 columns.
set ours [ms { set text [$t dump] }]
matrixOf m [list $a $b $c $d $e]
set peer [ms { set ser [m serialize] }]
report "dump, $n x 5 cells vs struct::matrix serialize" $ours $peer
# A dump is text; the matrix's serialization becomes text only when it is
# written or sent, so this line counts that conversion too.
set peer [ms { set ser [m serialize]; string length $ser }]
report "dump, $n x 5 cells vs struct::matrix serialize as text" $ours $peer
set sqlPeer [ms { set blob [db serialize] }]
report "dump, $n x 5 cells vs SQLite serialize" $ours $sqlPeer

set ours [ms {
    set u [datatable create]
    $u restore -data $text
    datatable destroy $u
}]
# The steps after this line run while the peer's process goes on; their
# lines wait for it, so that they come out in their order.
set restoreOurs $ours
set held {}
set sqlPeer [ms {
    sqlite3 db2 :memory:
    db2 deserialize $blob
    db2 eval { SELECT count(*) FROM t }
    db2 close
}]
report "restore, $n x 5 cells vs SQLite deserialize" $ours $sqlPeer
# Per cell against our own CSV import of the same table (string columns,
# so it parses no numbers), timed the same way.
package require kez_datatable_csv
set csv [$t export csv -columnlabels 0]
set csvOurs [ms {
    set u [datatable create]
    $u import csv -data $csv
    datatable destroy $u
}]
emit [format "restore per cell vs our csv import per cell, %d x 5 cells: ours %.1f ns, peer %.1f ns, ratio %.2f" \
          $n [expr { $ours * 1e6 / ($n * 5) }] [expr { $csvOurs * 1e6 / ($n * 5) }] \
          [expr { $ours / $csvOurs }]]
unset csv

# The steps above read both sides in the order the rows were loaded.  An
# in-place sort reorders the rows but not their cells' storage, so a walk
# over the rows then reaches cells in no order of memory: find and dump
# again, against the same peers.
set ours [ms { $t sort -columns {a b} } 1]
report "sort -columns {a b} in place, $n rows vs SQLite ORDER BY" $ours $sortPeer
set ours [ms { set f4 [$t find {$x > 0.5}] }]
set peer [ms { set f2 [db eval { SELECT rowid FROM t WHERE x > 0.5 }] }]
report "find {\$x > 0.5} after the in-place sort vs SQLite SELECT WHERE" $ours $peer
set ours [ms { set text [$t dump] }]
set peer [ms { set ser [m serialize] }]
report "dump after the in-place sort vs struct::matrix serialize" $ours $peer
if { [llength $f4] != [llength $f1] } {
    puts "datatablecmd: find results differ after the sort"
    exit 1
}
set lines $held
unset held
set peer [gets $matrixPeer]
close $matrixPeer
report "restore, $n x 5 cells vs struct::matrix deserialize" $restoreOurs $peer
foreach line $lines {
    puts $line
}
