# The tree view against ttk::treeview on the same tree, and its sorting
# against tklib's tablelist, under a virtual display.  Prints "name value"
# lines for bench/treeview.sh.
#
# 100,000 nodes of depth 6 (ten children per node at each level) with
# three data columns: built, all opened, first drawn, 1000 pages scrolled
# (update idletasks after each), and the peak memory of the process (and
# what the widget adds: ours over its tree object, ttk over nothing); then
# one sort of 20,000 rows by a column against tablelist's sortbycolumn.
#
# The argument names the part: "ours", "ttk" or "sort".  treeview.sh runs
# each part in a fresh process, so that neither side builds in memory the
# other one freed and each peak is the side's own.
source [file join [file dirname [info script]] timing.tcl]
set part [lindex $argv 0]

wm geometry . 600x400+0+0
update

proc peakKb {} {
    set f [open /proc/self/status]
    set text [read $f]
    close $f
    if {[regexp {VmHWM:\s+(\d+)} $text -> kb]} {
        return $kb
    }
    return 0
}

proc rssKb {} {
    set f [open /proc/self/status]
    set text [read $f]
    close $f
    if {[regexp {VmRSS:\s+(\d+)} $text -> kb]} {
        return $kb
    }
    return 0
}

# Children per level, six levels; both sides stop at 100,000 nodes.
set fanout {4 5 5 10 10 10}
set maxNodes 100000
set numNodes 0

proc buildOurs {tree parent depth} {
    global fanout numNodes maxNodes
    if {$depth >= [llength $fanout] || $numNodes >= $maxNodes} {
        return
    }
    for {set i 0} {$i < [lindex $fanout $depth]} {incr i} {
        set n [$tree insert $parent -label "n$depth.$i" \
                   -data [list a $i b [expr {$i * 7}] c "v$i"]]
        if {[incr numNodes] >= $maxNodes} {
            return
        }
        buildOurs $tree $n [expr {$depth + 1}]
    }
}

proc buildTtk {w parent depth} {
    global fanout numNodes maxNodes
    if {$depth >= [llength $fanout] || $numNodes >= $maxNodes} {
        return
    }
    for {set i 0} {$i < [lindex $fanout $depth]} {incr i} {
        set n [$w insert $parent end -text "n$depth.$i" \
                   -values [list $i [expr {$i * 7}] "v$i"]]
        if {[incr numNodes] >= $maxNodes} {
            return
        }
        buildTtk $w $n [expr {$depth + 1}]
    }
}

proc openAllTtk {w item} {
    foreach c [$w children $item] {
        $w item $c -open 1
        openAllTtk $w $c
    }
}

if {$part eq "ours"} {
set tree [kez::tree create]
set t0 [timeit {
    buildOurs $tree root 0
    set ::treeKb [rssKb]
    kez::treeview .ours -tree $tree -width 580 -height 380
    foreach c {a b c} {
        .ours column insert end $c -title $c
    }
}]
report build_ours $t0
pack .ours
report open_ours [timeit { .ours open -recurse root; update idletasks }]
report draw_ours [timeit { update }]
report scroll_ours [timeit {
    for {set i 0} {$i < 1000} {incr i} {
        .ours yview scroll 1 pages
        update idletasks
    }
}]
report nodes $numNodes
report mem_ours [peakKb]
# Ours shows a tree object holding the values; ttk::treeview holds them
# itself: what each widget adds to the process (ours over the tree built).
report added_ours [expr {[peakKb] - $treeKb}]
destroy .ours
kez::tree destroy $tree
}

if {$part eq "ttk"} {
set baseKb [rssKb]
set t0 [timeit {
    ttk::treeview .ttk -columns {a b c} -height 18
    buildTtk .ttk {} 0
}]
report build_ttk $t0
pack .ttk -fill both -expand 1
report open_ttk [timeit { openAllTtk .ttk {}; update idletasks }]
report draw_ttk [timeit { update }]
report scroll_ttk [timeit {
    for {set i 0} {$i < 1000} {incr i} {
        .ttk yview scroll 1 pages
        update idletasks
    }
}]
report mem_ttk [peakKb]
report added_ttk [expr {[peakKb] - $baseKb}]
destroy .ttk
}

if {$part ne "sort"} {
    exit
}

# Sorting 20,000 rows by an integer column.
set numRows 20000
expr {srand(7)}
set rows {}
for {set i 0} {$i < $numRows} {incr i} {
    lappend rows [list "r$i" [expr {int(rand() * 1000000)}]]
}
set tree [kez::tree create]
kez::treeview .s -tree $tree -flat yes -width 300 -height 200
.s column insert end v -sorttype integer
foreach r $rows {
    $tree insert root -label [lindex $r 0] -data [list v [lindex $r 1]]
}
pack .s
update
set ::dec 0
report sort_ours [best 3 {
    .s sort configure -columns v -decreasing [expr {!$::dec}]
    set ::dec [expr {!$::dec}]
    .s sort once
    update idletasks
}]
destroy .s
kez::tree destroy $tree

if {![catch {package require tablelist}]} {
    tablelist::tablelist .tl -columns {0 name 0 v} -width 30 -height 10
    .tl columnconfigure 1 -sortmode integer
    .tl insertlist end $rows
    pack .tl
    update
    set ::dec 0
    report sort_peer [best 3 {
        .tl sortbycolumn 1 [expr {$::dec ? "-decreasing" : "-increasing"}]
        set ::dec [expr {!$::dec}]
        update idletasks
    }]
}
exit
