# The combo tree against ttk::treeview in an override-redirect top-level
# doing the same, under a virtual display.  Prints "name value" lines for
# bench/combotree.sh.
#
# 100,000 nodes of depth 6: built into a tree object (and, for the peer,
# inserted as items), posted, every entry opened and drawn, then 1000
# pages scrolled (update idletasks after each), and the pointer moved
# over 1000 rows (each move activates the row under it).
source [file join [file dirname [info script]] timing.tcl]

wm geometry . 200x100+0+0
update

# Children per level, six levels; both sides stop at 100,000 nodes.
set fanout {4 5 5 10 10 10}
set maxNodes 100000

proc buildTree {tree parent depth} {
    global fanout numNodes maxNodes
    if {$depth >= [llength $fanout] || $numNodes >= $maxNodes} {
        return
    }
    for {set i 0} {$i < [lindex $fanout $depth]} {incr i} {
        set n [$tree insert $parent -label "n$depth.$i"]
        if {[incr numNodes] >= $maxNodes} {
            return
        }
        buildTree $tree $n [expr {$depth + 1}]
    }
}

# The peer's items copy the tree object's nodes, so both sides show the
# same labels in the same order.
proc fillTtk {w tree node item} {
    foreach c [$tree children $node] {
        fillTtk $w $tree $c [$w insert $item end -text [$tree label $c]]
    }
}

proc openAllTtk {w item} {
    foreach c [$w children $item] {
        $w item $c -open 1
        openAllTtk $w $c
    }
}

# Both sides first show a small tree once: loading fonts, their glyphs
# and setting up the painting of pictures happen once a process, not once
# a post.  The warm-up label holds every character of the labels below.
# The warm-up windows stay, unposted and withdrawn, until the end:
# destroying them would free the fonts and picture instances they hold,
# and the timed window would load them again.
set warmLabel "n0123456789."
set small [kez::tree create]
$small insert root -label $warmLabel
kez::combotree .warm -tree $small
.warm post -at {0 0}
update
.warm unpost
toplevel .warmttk
ttk::treeview .warmttk.v -show tree
.warmttk.v insert {} end -text $warmLabel
pack .warmttk.v
update
wm withdraw .warmttk
update

set numNodes 0
set tree [kez::tree create]
buildTree $tree root 0
report nodes $numNodes

# Ours: posted at a point, as a poster would.
kez::combotree .c -tree $tree -width 300 -height 400
report post_ours [timeit {
    .c post -at {10 10}
    update
}]
report open_ours [timeit {
    .c open -recurse root
    update
}]
report scroll_ours [timeit {
    for {set i 0} {$i < 1000} {incr i} {
        .c yview scroll 1 pages
        update idletasks
    }
}]
.c yview moveto 0
update
set rows [expr {[winfo height .c] - 4}]
report motion_ours [timeit {
    for {set i 0} {$i < 1000} {incr i} {
        event generate .c <Motion> -x 100 -y [expr {2 + $i % $rows}]
        update idletasks
    }
}]
.c unpost
destroy .c

# ttk::treeview in an override-redirect top-level of the same size.
toplevel .t
wm overrideredirect .t 1
wm withdraw .t
ttk::treeview .t.v -show tree -height 20
pack .t.v -fill both -expand 1
wm geometry .t 300x400+10+10
fillTtk .t.v $tree root {}
report post_ttk [timeit {
    wm deiconify .t
    update
}]
report open_ttk [timeit {
    openAllTtk .t.v {}
    update
}]
report scroll_ttk [timeit {
    for {set i 0} {$i < 1000} {incr i} {
        .t.v yview scroll 1 pages
        update idletasks
    }
}]
.t.v yview moveto 0
update
# The peer's equivalent of activating the row under the pointer: focus
# follows the item there (a ttk::treeview has no active row of its own).
report motion_ttk [timeit {
    for {set i 0} {$i < 1000} {incr i} {
        set item [.t.v identify item 100 [expr {2 + $i % $rows}]]
        if {$item ne ""} {
            .t.v focus $item
        }
        update idletasks
    }
}]
destroy .t
kez::tree destroy $tree
destroy .warm .warmttk
kez::tree destroy $small
exit
