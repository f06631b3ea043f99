# Graph markers against the Tk canvas: a graph holding 1000 text markers
# redrawn after one of them moved, and a canvas of the same 1000 texts
# repainted whole.  Prints "name seconds" lines (per redraw); bench/marker.sh
# pairs them into ratios.
wm geometry . +0+0
set n 1000
set runs 50
expr {srand(7)}
set points {}
for {set i 0} {$i < $n} {incr i} {
    lappend points [expr {rand() * 100}] [expr {rand() * 100}]
}

kez::graph .g -width 600 -height 400
.g axis configure x -min 0 -max 100
.g axis configure y -min 0 -max 100
foreach {x y} $points {
    .g marker create text -coords [list $x $y] -text "m$x" -font {Sans 9}
}
pack .g
update

source [file join [file dirname [info script]] timing.tcl]

proc moveOne {} {
    timeit {
        for {set i 0} {$i < $::runs} {incr i} {
            .g marker configure marker1 -coords [list [expr {$i % 100}] 50]
            update
        }
    }
}
puts "graph_markers [expr {[moveOne] / $runs}]"
# Under the elements the markers are part of the cached plot, which is
# then drawn again whole.
foreach m [.g marker names] {
    .g marker configure $m -under 1
}
update
puts "graph_markers_under [expr {[moveOne] / $runs}]"
destroy .g
update

canvas .c -width 600 -height 400 -bg white -highlightthickness 0
foreach {x y} $points {
    .c create text [expr {6 * $x}] [expr {400 - 4 * $y}] -text "m$x" \
        -font {Sans 9}
}
pack .c
update
set t [timeit {
    for {set i 0} {$i < $::runs} {incr i} {
        # A new background repaints the whole canvas.
        .c configure -bg [expr {($i & 1) ? "white" : "#fffffe"}]
        update
    }
}]
puts "canvas_texts [expr {$t / $runs}]"
exit
