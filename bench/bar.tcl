# Bar elements against the Tk canvas: 10^4 bars (two elements of 5000
# points, so that each x value holds a group of two) created and drawn in
# each bar mode, against a canvas of the same 10^4 rectangles created and
# drawn; then the bars' values changed and redrawn against new canvas
# coordinates.  Prints "name seconds" lines; bench/bar.sh pairs them.
namespace import ::kez::barchart ::kez::vector
wm geometry . +0+0

source [file join [file dirname [info script]] timing.tcl]

set n 5000
set xs {}
set ya {}
set yb {}
set yc {}
for {set i 0} {$i < $n} {incr i} {
    lappend xs $i
    lappend ya [expr {3 + 2 * sin($i * 0.01)}]
    lappend yb [expr {2 + cos($i * 0.013)}]
    lappend yc [expr {3 + 2 * cos($i * 0.01)}]
}
vector create va
vector create vb
va set $ya
vb set $yb

proc newChart {mode} {
    barchart .b -width 1200 -height 600 -plotbackground white -barmode $mode
    .b axis configure x -min -1 -max $::n
    .b axis configure y -min 0 -max 10
    .b legend configure -hide yes
    pack .b
    update
}

foreach mode {infront stacked aligned overlap} {
    newChart $mode
    report create_$mode [timeit {
        .b element create a -x $xs -y va -background red -foreground black
        .b element create b -x $xs -y vb -background blue -foreground black
        update
    }]
    report redraw_$mode [best 3 {
        va set $yc
        update
        va set $ya
        update
    }]
    destroy .b
}

# The canvas: the same 10^4 rectangles, in the pixels the aligned mode
# gives (two slices side by side at each x value).
proc rects {ys0 ys1} {
    set out {}
    set sx [expr {1100.0 / ($::n + 1)}]
    set w [expr {0.9 / 2 * 0.9 * $sx}]
    foreach x $::xs y0 $ys0 y1 $ys1 {
        set left [expr {50 + ($x + 1 - 0.45) * $sx}]
        lappend out [list $left [expr {550 - $y0 * 50}] [expr {$left + $w}] 550] \
            [list [expr {$left + $w}] [expr {550 - $y1 * 50}] [expr {$left + 2 * $w}] 550]
    }
    return $out
}
set r1 [rects $ya $yb]
set r2 [rects $yc $yb]
canvas .c -width 1200 -height 600 -background white -highlightthickness 0
pack forget .b
pack .c
update
report create_canvas [timeit {
    set i 0
    foreach r $r1 {
        .c create rectangle {*}$r -fill [expr {$i % 2 ? "blue" : "red"}] \
            -outline black -width 2 -tags r$i
        incr i
    }
    update
}]
report redraw_canvas [best 3 {
    foreach rs [list $r2 $r1] {
        set i 0
        foreach r $rs {
            if {$i % 2 == 0} {
                .c coords r$i {*}$r
            }
            incr i
        }
        update
    }
}]
exit
