# The table geometry manager against Tk's grid: a 40 x 40 grid of 1,600
# labels with random spans of 1 to 3 and random weights, arranged (the
# best of four, the two sides taking turns at going first) and then
# resized 200 times (each followed by update idletasks); and the layout
# script of that table written by save and evaluated after forget
# (ours alone, per entry).  Prints "name seconds" lines; bench/table.sh
# pairs them.
namespace import ::kez::table
wm geometry . 1400x1100+0+0
source [file join [file dirname [info script]] timing.tcl]

set n 40
expr {srand(37)}
set cells {}
for {set r 0} {$r < $n} {incr r} {
    for {set c 0} {$c < $n} {incr c} {
        lappend cells $r $c [expr {1 + int(rand() * 3)}] [expr {1 + int(rand() * 3)}]
    }
}
set weights {}
for {set i 0} {$i < $n + 2} {incr i} {
    lappend weights [expr {int(rand() * 4)}] [expr {int(rand() * 4)}]
}

proc makeLabels {} {
    frame .f
    place .f -x 0 -y 0 -width 1200 -height 1000
    set i 0
    foreach {r c rs cs} $::cells {
        label .f.l$i -text "$r,$c" -borderwidth 1 -relief raised
        incr i
    }
    update
}

# 200 resizes; 50 in the quick mode of a full run (each side takes about a
# minute for 200 on a busy machine).
set numResizes [expr {[info exists ::env(KEZ_BENCH_QUICK)] ? 50 : 200}]
report resizes $numResizes
proc resizes {} {
    for {set i 0} {$i < $::numResizes} {incr i} {
        place configure .f -width [expr {1000 + ($i % 20) * 17}] \
            -height [expr {800 + ($i % 13) * 23}]
        update idletasks
    }
}

proc arrangeGrid {} {
    set i 0
    foreach {r c rs cs} $::cells {
        grid .f.l$i -row $r -column $c -rowspan $rs -columnspan $cs
        incr i
    }
    foreach {rw cw} $::weights idx [lsearch -all $::weights *] {
        if {$idx >= $::n + 2} break
        grid rowconfigure .f $idx -weight $rw
        grid columnconfigure .f $idx -weight $cw
    }
    update idletasks
}

proc arrangeTable {} {
    set args {}
    set i 0
    foreach {r c rs cs} $::cells {
        lappend args .f.l$i $r,$c -rowspan $rs -columnspan $cs
        incr i
    }
    table .f {*}$args
    foreach {rw cw} $::weights idx [lsearch -all $::weights *] {
        if {$idx >= $::n + 2} break
        table configure .f r$idx -weight $rw
        table configure .f c$idx -weight $cw
    }
    update idletasks
}

# "resize_grid" as argument times only grid's resizes: the rest of the
# bench runs them in a process of their own, with its own display, while
# ours are timed (each side takes tens of seconds, on one core for the
# program and one for its server; the machine has cores to spare).
if {[lindex $argv 0] eq "resize_grid"} {
    makeLabels
    arrangeGrid
    report resize_grid [timeit resizes]
    exit
}

# Mapping 1,600 windows costs the same on both sides and varies with the
# load, and an arrange right after the other side's 1,600 windows were
# destroyed is the slower one: the best of four first arranges, each on
# new labels, the two sides taking turns at going first.
set bestGrid 1e30
set bestTable 1e30
for {set k 0} {$k < 4} {incr k} {
    foreach side [expr {$k % 2 ? {Table Grid} : {Grid Table}}] {
        makeLabels
        set t [timeit arrange$side]
        set best$side [expr {min([set best$side], $t)}]
        destroy .f
        update
    }
}
report arrange_grid $bestGrid
report arrange_table $bestTable

set gridResizes [open |[list xvfb-run -a -s "-screen 0 1600x1200x24" \
    [info nameofexecutable] [info script] resize_grid] r]
makeLabels
arrangeTable
report resize_table [timeit resizes]
puts -nonewline [read $gridResizes]
close $gridResizes
update
report entries [llength [table search .f]]
report save_table [best 3 {set ::script [table save .f]}]
report restore_table [timeit {
    table forget {*}[table search .f]
    eval $::script
    update idletasks
}]
destroy .f
exit
