# The struct::matrix deserialize of bench/datatablecmd.tcl, run in a
# process of its own beside the data table's steps: it takes tens of
# seconds a run, and it uses one core of a machine with more.  Argument:
# the row count.  Prints the milliseconds of the best run (one in the
# quick mode of a full run, three otherwise).
package require struct::matrix
source [file join [file dirname [info script]] datatablecmd_data.tcl]
set n [lindex $argv 0]
matrixOf m [columnsOf $n]
set ser [m serialize]
m destroy
set best Inf
set runs [expr { [info exists ::env(KEZ_BENCH_QUICK)] ? 1 : 3 }]
for { set i 0 } { $i < $runs } { incr i } {
    set t0 [clock microseconds]
    ::struct::matrix m2 deserialize $ser
    m2 destroy
    set t [expr { ([clock microseconds] - $t0) / 1000.0 }]
    set best [expr { min($best, $t) }]
}
puts $best
