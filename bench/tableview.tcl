# The table view against tklib's tablelist and TkTable on the same data,
# under a virtual display.  Prints "name value" lines for bench/tableview.sh.
#
# A data table of 100,000 rows by 10 columns (strings and doubles): shown
# (creation and first draw; the peers are fed the same values, TkTable
# from a Tcl array), "yview moveto 1" and 1000 pages scrolled (update
# idletasks after each), one sort by a double column, find {$c3 > 0.5}
# against a plain Tcl loop applying the same expression to the same
# values, and the memory each side adds per cell.
source [file join [file dirname [info script]] timing.tcl]

wm geometry . 800x600+0+0
update

set numRows 100000
set numCols 10

proc rssKb {} {
    set f [open /proc/self/status]
    set text [read $f]
    close $f
    if {[regexp {VmRSS:\s+(\d+)} $text -> kb]} {
        return $kb
    }
    return 0
}

# The values, row by row: even columns strings, odd columns doubles.
expr {srand(7)}
set rows {}
for {set r 0} {$r < $numRows} {incr r} {
    set row {}
    for {set c 0} {$c < $numCols} {incr c} {
        if {$c % 2} {
            lappend row [expr {rand()}]
        } else {
            lappend row "s$r.$c"
        }
    }
    lappend rows $row
}

::kez::datatable create t
for {set c 0} {$c < $numCols} {incr c} {
    t column create -label c$c -type [expr {$c % 2 ? "double" : "string"}]
}
t row extend $numRows
for {set c 0} {$c < $numCols} {incr c} {
    set values {}
    foreach row $rows {
        lappend values [lindex $row $c]
    }
    t column values c$c $values
}
set c3 {}
foreach row $rows {
    lappend c3 [lindex $row 3]
}

# The best of five moves from the top to the end, each after a move back,
# followed by UPDATE ("update idletasks", or "update" for a peer that
# redraws from timers).
proc movetoEnd {w {update {update idletasks}}} {
    set t 1e30
    for {set i 0} {$i < 5} {incr i} {
        $w yview moveto 0
        update
        set t [expr {min($t, [timeit [list apply {{w update} {
            $w yview moveto 1
            eval $update
        }} $w $update]])}]
    }
    $w yview moveto 0
    update
    return $t
}

# Tablelist's "yview moveto" only schedules the move on a timer, so the
# time above holds no move for it; its "yview ROW" moves and redraws at
# once: the best of five of that to the last page, against our moveto.
proc toLastRowNow {w row} {
    set t 1e30
    for {set i 0} {$i < 5} {incr i} {
        $w yview 0
        update
        set t [expr {min($t, [timeit [list apply {{w row} {
            $w yview $row
            update idletasks
        }} $w $row]])}]
    }
    $w yview 0
    update
    return $t
}

proc scrollPages {w} {
    for {set i 0} {$i < 1000} {incr i} {
        $w yview scroll 1 pages
        update idletasks
    }
}

# Ours.
set before [rssKb]
report show_ours [timeit {
    ::kez::tableview .tv -table t -width 780 -height 580
    pack .tv
    update
}]
report mem_ours [expr {[rssKb] - $before}]
set moveto_ours [movetoEnd .tv]
report moveto_ours $moveto_ours
report movetofull_ours [movetoEnd .tv update]
report scroll_ours [timeit {scrollPages .tv}]
report sort_ours [timeit {
    .tv sort configure -columns c3
    .tv sort once
    update idletasks
}]
report find_ours [best 3 {.tv find {$c3 > 0.5}}]
report find_loop [best 3 {
    set found {}
    set i 0
    foreach v $::c3 {
        if {$v > 0.5} {
            lappend found $i
        }
        incr i
    }
}]
destroy .tv
update

if {![catch {package require tablelist}]} {
    set before [rssKb]
    report show_tablelist [timeit {
        set cols {}
        for {set c 0} {$c < $numCols} {incr c} {
            lappend cols 0 c$c
        }
        tablelist::tablelist .tl -columns $cols -width 100 -height 30
        .tl insertlist end $rows
        pack .tl
        update
    }]
    report mem_tablelist [expr {[rssKb] - $before}]
    report moveto_tablelist [movetoEnd .tl]
    report movetofull_tablelist [movetoEnd .tl update]
    report movetonow_ours $moveto_ours
    report movetonow_tablelist [toLastRowNow .tl \
        [expr {$numRows - [.tl cget -height]}]]
    report scroll_tablelist [timeit {scrollPages .tl}]
    report sort_tablelist [timeit {
        .tl columnconfigure 3 -sortmode real
        .tl sortbycolumn 3
        update idletasks
    }]
    destroy .tl
    update
}

if {![catch {package require Tktable}]} {
    set before [rssKb]
    report show_tktable [timeit {
        set r 1
        foreach row $rows {
            set c 0
            foreach v $row {
                set ::cells($r,$c) $v
                incr c
            }
            incr r
        }
        for {set c 0} {$c < $numCols} {incr c} {
            set ::cells(0,$c) c$c
        }
        table .tk -variable ::cells -rows [expr {$numRows + 1}] \
            -cols $numCols -titlerows 1 -width 10 -height 30 -cache 1
        pack .tk -fill both -expand 1
        update
    }]
    report mem_tktable [expr {[rssKb] - $before}]
    report moveto_tktable [movetoEnd .tk]
    report movetofull_tktable [movetoEnd .tk update]
    report scroll_tktable [timeit {scrollPages .tk}]
    destroy .tk
    update
}
report cells [expr {$numRows * $numCols}]
exit
