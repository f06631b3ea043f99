# Resizing and hiding in the table view against tklib's tablelist on the
# same data, under a virtual display.  Prints "name value" lines for
# bench/tableviewops.sh.
#
# A data table of 100,000 rows by 10 columns: a column's width set
# (tablelist "columnconfigure -width" in pixels), a column hidden and shown
# again ("columnconfigure -hide"), 1000 rows hidden one call each
# ("rowconfigure -hide"), a row's height set (no peer), every row selected
# and exported as text (no peer) and the selection cleared, 1000 rows
# appended each looked up at once ("insert end", "index end") and 1000 rows
# deleted one call each ("delete"); each figure ends with "update
# idletasks".
source [file join [file dirname [info script]] timing.tcl]

wm geometry . 800x600+0+0
update

set numRows 100000
set numCols 10

expr {srand(7)}
::kez::datatable create t
for {set c 0} {$c < $numCols} {incr c} {
    t column create -label c$c -type [expr {$c % 2 ? "double" : "string"}]
}
t row extend $numRows
set columns {}
for {set c 0} {$c < $numCols} {incr c} {
    set values {}
    for {set r 0} {$r < $numRows} {incr r} {
        lappend values [expr {$c % 2 ? rand() : "s$r.$c"}]
    }
    t column values c$c $values
    lappend columns $values
}

::kez::tableview .tv -table t -width 780 -height 580
pack .tv
update

set w 150
report colwidth_ours [best 5 {
    set w [expr {$w == 150 ? 170 : 150}]
    .tv column configure c3 -width $w
    update idletasks
}]
report colhide_ours [best 5 {
    .tv column hide c3
    update idletasks
    .tv column expose c3
    update idletasks
}]
report rowhide_ours [timeit {
    for {set r 0} {$r < 1000} {incr r} {
        .tv row hide $r
    }
    update idletasks
}]
set h 30
report rowheight_ours [best 5 {
    set h [expr {$h == 30 ? 40 : 30}]
    .tv row configure 5000 -height $h
    update idletasks
}]
# Every row shown selected and exported, then the selection cleared (no
# peer for the export: tablelist's handler makes its text again for every
# piece Tk asks for, minutes for this table).
.tv configure -selectmode multiple -exportselection 1
.tv selection set {1000 c0} {end c0}
report selget_ours [timeit {
    selection get
}]
report selclear_ours [timeit {
    .tv selection clearall
    update idletasks
}]
# Rows appended to the table, each looked up in the view at once, and rows
# deleted from the view one call each.
report append_ours [timeit {
    for {set i 0} {$i < 1000} {incr i} {
        t row create
        .tv row index end
    }
    update idletasks
}]
report rowdelete_ours [timeit {
    for {set r 2000} {$r < 3000} {incr r} {
        .tv row delete $r
    }
    update idletasks
}]
destroy .tv
update

if {![catch {package require tablelist}]} {
    set cols {}
    for {set c 0} {$c < $numCols} {incr c} {
        lappend cols 0 c$c left
    }
    tablelist::tablelist .tl -columns $cols -width 80 -height 30
    pack .tl
    for {set r 0} {$r < $numRows} {incr r} {
        set row {}
        foreach values $columns {
            lappend row [lindex $values $r]
        }
        lappend rows $row
    }
    .tl insertlist end $rows
    update
    set w 150
    report colwidth_tablelist [best 5 {
        set w [expr {$w == 150 ? 170 : 150}]
        .tl columnconfigure 3 -width -$w
        update idletasks
    }]
    report colhide_tablelist [best 5 {
        .tl columnconfigure 3 -hide 1
        update idletasks
        .tl columnconfigure 3 -hide 0
        update idletasks
    }]
    report rowhide_tablelist [timeit {
        for {set r 0} {$r < 1000} {incr r} {
            .tl rowconfigure $r -hide 1
        }
        update idletasks
    }]
    .tl configure -selectmode extended -exportselection 0
    .tl selection set 1000 end
    report selclear_tablelist [timeit {
        .tl selection clear 0 end
        update idletasks
    }]
    set row [lindex $rows 0]
    report append_tablelist [timeit {
        for {set i 0} {$i < 1000} {incr i} {
            .tl insert end $row
            .tl index end
        }
        update idletasks
    }]
    report rowdelete_tablelist [timeit {
        for {set r 2000} {$r < 3000} {incr r} {
            .tl delete 2000
        }
        update idletasks
    }]
}
exit
