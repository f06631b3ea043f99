# Timings of the framework GUI package and of its Tcl/Tk peers, run by
# bench/talvenorgui.sh in wish8.6: prints "name seconds" (or "name kB")
# lines.  Arguments: the work directory holding the generated inputs, the
# number of listbox elements and the runs of each step (the best counts).

source [file join [file dirname [info script]] timing.tcl]
package require TalvenorGUI
lassign $argv work nList runs

proc slurp { path } {
    set f [open $path]
    fconfigure $f -translation binary
    set data [read $f]
    close $f
    return $data
}

# Peak resident memory of this process in kB.
proc peakKb {} {
    set f [open /proc/self/status]
    set s [read $f]
    close $f
    regexp {VmHWM:\s+(\d+)} $s -> kb
    return $kb
}

# Differences of the two 100,000-line files, the files read included.
Talvenor::Diffview .d
set before [peakKb]
report diff100k [best $runs {
    .d text 1 [slurp $work/a.txt]
    .d text 2 [slurp $work/b.txt]
    set ::diffOut [.d diffs]
}]
report diff100kRssKb [expr {[peakKb] - $before}]
report diff100kBytes [string length $::diffOut]
# Identical lines against the same shifted by one: quadratic by design.
set same [string repeat "same line\n" 10000]
report diffShifted10k [best 1 {
    .d text 1 $same
    .d text 2 "first\n$same"
    .d diffs -number
}]
destroy .d

# A listbox with per-element colours against Tk's listbox with itemconfigure.
set colours {red green blue yellow cyan magenta}
proc fillOurs { n } {
    destroy .l
    Talvenor::listbox .l -height 30
    pack .l
    for {set i 0} {$i < $n} {incr i} {
        .l insert end "element number $i" -foreground [lindex $::colours [expr {$i % 6}]] \
            -background white
    }
    update
}
proc fillTk { n } {
    destroy .l
    listbox .l -height 30
    pack .l
    for {set i 0} {$i < $n} {incr i} {
        .l insert end "element number $i"
        .l itemconfigure end -foreground [lindex $::colours [expr {$i % 6}]] -background white
    }
    update
}
proc seeRandom {} {
    expr {srand(46)}
    for {set i 0} {$i < 1000} {incr i} {
        .l see [expr {int(rand() * [.l size])}]
        update idletasks
    }
}
proc redrawAll {} {
    for {set i 0} {$i < 100} {incr i} {
        .l yview moveto [expr {($i % 10) / 10.0}]
        update idletasks
    }
}
# The two sides take turns, so that a busy machine slows both alike.
array set fastest {}
for {set r 0} {$r < $runs} {incr r} {
    foreach side {ours tk} fill {fillOurs fillTk} {
        foreach {step script} [list listboxInsert_$side [list $fill $nList] \
                                   listboxSee_$side seeRandom listboxRedraw_$side redrawAll] {
            set t [timeit $script]
            if { ![info exists fastest($step)] || $t < $fastest($step) } {
                set fastest($step) $t
            }
        }
    }
}
foreach step [lsort [array names fastest]] {
    report $step $fastest($step)
}
destroy .l

# Atoms with bonds by distance.
foreach n {20000 100000} {
    set text [slurp $work/atoms$n.pdb]
    report pdbAuto$n [best $runs {Talvenor::PdbToVtk $text -bonds auto}]
}

# A uniform DX grid: ours against a conversion in Tcl with split and scan.
set dx [slurp $work/grid.dx]
report dx [best 1 {set ::dxOut [Talvenor::DxToVtk $dx]}]
unset ::dxOut
# The Tcl peer of this step runs in a process of its own (bench/dxtcl.tcl),
# beside this one: it takes tens of seconds.
exit
