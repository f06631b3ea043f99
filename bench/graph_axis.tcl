# The kezwish side of bench/graph_axis.sh.
set n [lindex $argv 0]
wm geometry . 820x620+0+0

# Ours: a graph with x, y, x2 and y2 shown, each with major and minor
# grid lines.
kez::graph .g -width 800 -height 600 -plotbackground white
pack .g
foreach a {x y x2 y2} {
    .g axis configure $a -hide 0 -grid 1 -gridminor 1 -min 0 -max 100 \
        -griddashes {}
}
update

# The ticks and labels the graph drew, to draw the same on the canvas.
proc collect {w v} { lappend ::labels($::axis) $v; return $v }
foreach a {x y x2 y2} {
    set ::axis $a
    set ::labels($a) {}
    .g axis configure $a -command collect
    update
    .g axis configure $a -command {}
}
update
lassign [.g extents plotarea] px py pw ph

set start [clock microseconds]
for {set i 0} {$i < $n} {incr i} {
    .g configure -plotbackground [expr {$i % 2 ? "white" : "#fffffe"}]
    update idletasks
}
set ours [expr {([clock microseconds] - $start) / 1000.0}]
destroy .g

# Peer: a Tk canvas with the same axis lines, major and minor ticks, grid
# lines and tick labels.
canvas .c -width 800 -height 600 -background #d9d9d9 -highlightthickness 0
pack .c
update
proc drawCanvas {px py pw ph bg} {
    .c delete all
    .c create rectangle $px $py [expr {$px + $pw}] [expr {$py + $ph}] \
        -fill $bg -outline black
    foreach {a side} {x bottom y left x2 top y2 right} {
        set vals $::labels($a)
        set last [lindex $vals end]
        set first [lindex $vals 0]
        set span [expr {double($last - $first)}]
        if {$span <= 0} { continue }
        foreach v $vals {
            foreach {f major} {0.0 1 0.5 0} {
                set t [expr {($v + $f * 10.0 - $first) / $span}]
                if {$t > 1.0} { continue }
                set len [expr {$major ? 8 : 5}]
                set colour [expr {$major ? "#666666" : "#c3c3c3"}]
                if {$side eq "bottom" || $side eq "top"} {
                    set x [expr {$px + $t * $pw}]
                    .c create line $x $py $x [expr {$py + $ph}] -fill $colour
                    set y [expr {$side eq "bottom" ? $py + $ph : $py}]
                    set d [expr {$side eq "bottom" ? $len : -$len}]
                    .c create line $x $y $x [expr {$y + $d}]
                    if {$major} {
                        .c create text $x [expr {$y + 2 * $d}] -text $v \
                            -anchor [expr {$side eq "bottom" ? "n" : "s"}] \
                            -font {Sans 8}
                    }
                } else {
                    set y [expr {$py + $ph - $t * $ph}]
                    .c create line $px $y [expr {$px + $pw}] $y -fill $colour
                    set x [expr {$side eq "left" ? $px : $px + $pw}]
                    set d [expr {$side eq "left" ? -$len : $len}]
                    .c create line $x $y [expr {$x + $d}] $y
                    if {$major} {
                        .c create text [expr {$x + 2 * $d}] $y -text $v \
                            -anchor [expr {$side eq "left" ? "e" : "w"}] \
                            -font {Sans 8}
                    }
                }
            }
        }
    }
}
set start [clock microseconds]
for {set i 0} {$i < $n} {incr i} {
    drawCanvas $px $py $pw $ph [expr {$i % 2 ? "white" : "#fffffe"}]
    update idletasks
}
set peer [expr {([clock microseconds] - $start) / 1000.0}]
puts [format "graph_axis redraw of four axes with grids x%d: ours %.1f ms, tk canvas %.1f ms, ratio %.2f" \
          $n $ours $peer [expr {$ours / $peer}]]
destroy .c

# Resets of a time axis with its tick labels, spans of 1 s to 1000 years.
kez::graph .t -width 800 -height 200
pack .t
update
set spans {1 60 3600 86400 604800 2592000 31536000 315360000 3153600000
           31536000000}
set rounds 20
set count 0
set start [clock microseconds]
for {set r 0} {$r < $rounds} {incr r} {
    foreach s $spans {
        .t axis configure x -scale time -min 1e9 -max [expr {1e9 + $s + $r}]
        update idletasks
    }
}
set ours [expr {([clock microseconds] - $start) / 1000.0}]
# Peer: for each span, Tcl's clock formats the same tick labels and a Tk
# canvas of the same size draws them with the axis line and tick marks.
proc recordSpan {w v} { lappend ::spanTicks($::span) $v; return $v }
.t axis configure x -command recordSpan
foreach s $spans {
    set ::span $s
    set ::spanTicks($s) {}
    .t axis configure x -min 1e9 -max [expr {1e9 + $s}]
    update idletasks
}
.t axis configure x -command {}
set perRound 0
foreach s $spans { incr perRound [llength $::spanTicks($s)] }
lassign [.t extents plotarea] tx ty tw th
destroy .t
canvas .tc -width 800 -height 200 -background #d9d9d9 -highlightthickness 0
pack .tc
update
set start [clock microseconds]
for {set r 0} {$r < $rounds} {incr r} {
    foreach s $spans {
        .tc delete all
        .tc create rectangle $tx $ty [expr {$tx + $tw}] [expr {$ty + $th}] \
            -fill white
        .tc create line $tx [expr {$ty + $th + 2}] [expr {$tx + $tw}] \
            [expr {$ty + $th + 2}]
        set vals $::spanTicks($s)
        set n [llength $vals]
        set i 0
        foreach v $vals {
            set x [expr {$tx + $tw * $i / max(1, $n - 1)}]
            .tc create line $x [expr {$ty + $th + 2}] $x [expr {$ty + $th + 10}]
            .tc create text $x [expr {$ty + $th + 12}] -anchor n -font {Sans 8} \
                -text [clock format [expr {int($v)}] -format {%b %d %H:%M} -gmt 1]
            incr i
        }
        update idletasks
    }
}
set peer [expr {([clock microseconds] - $start) / 1000.0}]
destroy .tc
kez::graph .t -width 800 -height 200
pack .t
update
puts [format "graph_axis time axis resets with layout and redraw, %d labels x%d: ours %.1f ms, tcl clock and tk canvas %.1f ms, ratio %.2f" \
          $perRound $rounds $ours $peer [expr {$ours / $peer}]]
# The reset alone (ranges and tick series, no labels): the limits
# operation resets the axes it finds out of date.
set m 2000
set start [clock microseconds]
for {set r 0} {$r < $m} {incr r} {
    foreach s $spans {
        .t axis configure x -min 1e9 -max [expr {1e9 + $s + $r}]
        .t axis limits x
    }
}
set resets [expr {([clock microseconds] - $start) / 1000.0}]
set start [clock microseconds]
for {set r 0} {$r < $m} {incr r} {
    foreach s $spans {
        .t axis configure x -min 1e9 -max [expr {1e9 + $s + $r}]
        .t axis cget x -min
    }
}
set configures [expr {([clock microseconds] - $start) / 1000.0}]
set each [expr {($resets - $configures) * 1000.0 / ($m * [llength $spans])}]
puts [format "graph_axis time axis reset alone x%d: %.2f us each (configure and limits %.1f ms, configure and cget %.1f ms, ratio %.2f)" \
          [expr {$m * [llength $spans]}] $each $resets $configures [expr {$resets / $configures}]]
exit
