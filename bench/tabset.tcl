# The tabset and the scrollset against Tk's own: 500 tabs with pages made
# and drawn, then 500 selections of random tabs each followed by update
# idletasks (against ttk::notebook with the same pages; ours also with
# five tiers); 1,000 scroll steps of a scrolled tab row (ours alone); and
# a 2000 x 2000 frame scrolled by 1,000 "xview scroll 1 units" steps in a
# scrollset against a canvas holding the frame as a window item.  Prints
# "name seconds" lines; bench/tabset.sh pairs them into ratios.
source [file join [file dirname [info script]] timing.tcl]
wm geometry . 800x600+0+0
update

proc makeOurs {tiers} {
    kez::tabset .nb -tiers $tiers -width 780 -height 500
    for {set i 0} {$i < 500} {incr i} {
        frame .nb.p$i -width 400 -height 300
        .nb add t$i -text "Tab $i" -window .nb.p$i
    }
    pack .nb
    update
}

proc makeTtk {} {
    ttk::notebook .nb -width 780 -height 500
    for {set i 0} {$i < 500} {incr i} {
        frame .nb.p$i -width 400 -height 300
        .nb add .nb.p$i -text "Tab $i"
    }
    pack .nb
    update
}

expr {srand(7)}
set picks {}
for {set i 0} {$i < 500} {incr i} {
    lappend picks [expr {int(rand() * 500)}]
}

proc selectOurs {} {
    foreach i $::picks {
        .nb select $i
        update idletasks
    }
}

proc selectTtk {} {
    foreach i $::picks {
        .nb select $i
        update idletasks
    }
}

# The machine is shared: the variants take turns, each keeping its best
# of three rounds (two in the quick mode of a full run, where selections
# of more than two seconds, as ttk::notebook's, are timed once, as in
# timing.tcl's best).
set quick [info exists ::env(KEZ_BENCH_QUICK)]
set rounds [expr {$quick ? 2 : 3}]
foreach name {ours ours5 ttk} { set make($name) 1e30; set sel($name) 1e30 }
for {set round 0} {$round < $rounds} {incr round} {
    foreach name {ours ours5 ttk} {
        switch $name {
            ours  { set t [timeit {makeOurs 1}] }
            ours5 { set t [timeit {makeOurs 5}] }
            ttk   { set t [timeit makeTtk] }
        }
        set make($name) [expr {min($make($name), $t)}]
        if {!$quick || $round == 0 || $sel($name) <= 2.0} {
            set t [timeit [expr {$name eq "ttk" ? "selectTtk" : "selectOurs"}]]
            set sel($name) [expr {min($sel($name), $t)}]
        }
        destroy .nb
        update
    }
}
foreach name {ours ours5 ttk} {
    report make_$name $make($name)
    report select_$name $sel($name)
}

# Scrolling the tab row.
kez::tabset .nb -scrolltabs 1 -width 600 -height 100 -scrollincrement 3
for {set i 0} {$i < 500} {incr i} { .nb add t$i -text "Tab $i" }
pack .nb
update
set best 1e30
for {set round 0} {$round < $rounds} {incr round} {
    .nb view moveto 0
    update
    set t [timeit {
        for {set i 0} {$i < 1000} {incr i} {
            .nb view scroll 1 units
            update idletasks
        }
    }]
    set best [expr {min($best, $t)}]
}
report viewscroll_ours $best
destroy .nb

# A big frame scrolled sideways.
proc scrollOurs {} {
    for {set i 0} {$i < 1000} {incr i} {
        .s xview scroll 1 units
        update idletasks
    }
}
proc scrollCanvas {} {
    for {set i 0} {$i < 1000} {incr i} {
        .s xview scroll 1 units
        update idletasks
    }
}
foreach name {ours canvas} { set scroll($name) 1e30 }
for {set round 0} {$round < $rounds} {incr round} {
    foreach name {ours canvas} {
        if {$name eq "ours"} {
            kez::scrollset .s -window .s.f -width 600 -height 400 \
                -xscrollincrement 1
            frame .s.f -width 2000 -height 2000 -bg #4f81bd
        } else {
            canvas .s -width 600 -height 400 -xscrollincrement 1 \
                -scrollregion {0 0 2000 2000} -highlightthickness 0 -bd 0
            frame .s.f -width 2000 -height 2000 -bg #4f81bd
            .s create window 0 0 -anchor nw -window .s.f
        }
        pack .s
        update
        set t [timeit [expr {$name eq "ours" ? "scrollOurs" : "scrollCanvas"}]]
        set scroll($name) [expr {min($scroll($name), $t)}]
        destroy .s
        update
    }
}
report scroll_ours $scroll(ours)
report scroll_canvas $scroll(canvas)
exit
