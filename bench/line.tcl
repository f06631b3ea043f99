# Line elements against the Tk canvas: a vector of N points shown as a
# line (from "vector set" to the end of "update") against a canvas line
# of the same points (create and draw; new coordinates and redraw), a
# stripchart growing by appended points against re-coordinating a canvas
# line, symbols against canvas ovals, natural smoothing against our own
# unsmoothed line, and our redraw at 10^5, 10^6 and 10^7 points.  Prints
# "name seconds" lines; bench/line.sh pairs them into ratios.
namespace import ::kez::graph ::kez::stripchart ::kez::vector
wm geometry . +0+0

set quick [expr {[info exists ::env(LINE_BENCH_QUICK)] && $::env(LINE_BENCH_QUICK)}]

source [file join [file dirname [info script]] timing.tcl]

# N points of a wave across 0..10, as two lists and as canvas coordinates
# of the same window pixels.
proc wave {n phase} {
    set xs {}
    set ys {}
    set step [expr {10.0 / $n}]
    for {set i 0} {$i < $n} {incr i} {
        set x [expr {$i * $step}]
        lappend xs $x
        lappend ys [expr {5 + 4 * sin(3 * $x + $phase)}]
    }
    list $xs $ys
}

proc canvasCoords {xs ys} {
    set out {}
    foreach x $xs y $ys {
        lappend out [expr {30 + $x * 75}] [expr {410 - $y * 40}]
    }
    return $out
}

proc newGraph {} {
    graph .g -width 800 -height 450 -plotbackground white
    .g axis configure x -min 0 -max 10
    .g axis configure y -min 0 -max 10
    .g legend configure -hide yes
    pack .g
    update
}

# --- A line of N points.
set n 1000000
lassign [wave $n 0.0] xs ys
lassign [wave $n 1.0] xs2 ys2
vector create vx
vector create vy
newGraph
report line_create [timeit {
    vx set $xs
    vy set $ys
    .g element create e1 -x vx -y vy -symbol none
    update
}]
# The floor of the row above: the two conversions alone, into vectors of
# fresh storage as there, and into storage already written.
vector create fx
vector create fy
report line_create_floor [timeit {
    fx set $xs
    fy set $ys
}]
# The same conversions into the storage they filled: without the first
# writes of fresh memory.
fx length 0
fy length 0
report line_create_convert [best 3 {
    fx set $xs
    fy set $ys
    fx length 0
    fy length 0
}]
vector destroy fx fy
report line_redraw [best 3 {
    vy set $ys2
    update
    vy set $ys
    update
}]
destroy .g

set coords [canvasCoords $xs $ys]
set coords2 [canvasCoords $xs $ys2]
canvas .c -width 800 -height 450 -bg white
pack .c
update
report line_create_canvas [timeit {
    set id [.c create line $coords]
    update
}]
report line_redraw_canvas [best 3 {
    .c coords $id $coords2
    update
    .c coords $id $coords
    update
}]
destroy .c

# --- Natural smoothing against our own unsmoothed line.
newGraph
vx set $xs
vy set $ys
.g element create e1 -x vx -y vy -symbol none
update
report smooth_none [best 3 {
    .g element configure e1 -smooth linear -color black
    update
    .g element configure e1 -color red
    update
}]
report smooth_natural [best 3 {
    .g element configure e1 -smooth natural -color black
    update
    .g element configure e1 -color red
    update
}]
destroy .g

# --- Linear in the number of points: the redraw of a changed vector.
foreach m {100000 1000000 10000000} {
    if {$quick && $m > 1000000} {
        continue
    }
    newGraph
    vx seq 0 10 [expr {10.0 / ($m - 1)}]
    vector create vz
    vz expr {5 + 4 * sin(3 * vx)}
    vy expr {5 + 4 * sin(3 * vx + 1)}
    .g element create e1 -x vx -y vz -symbol none
    update
    report scale_$m [best 3 {
        vz expr {5 + 4 * sin(3 * vx + 1)}
        update
        vz expr {5 + 4 * sin(3 * vx)}
        update
    }]
    vector destroy vz
    destroy .g
}

# --- Symbols: circles at K points against K canvas ovals.
set k 20000
lassign [wave $k 0.0] xs ys
newGraph
vx set $xs
vy set $ys
report symbols_create [timeit {
    .g element create e1 -x vx -y vy -linewidth 0 -symbol circle -pixels 9 \
        -fill red -outline black
    update
}]
report symbols_redraw [best 3 {
    .g element configure e1 -fill blue
    update
    .g element configure e1 -fill red
    update
}]
destroy .g
canvas .c -width 800 -height 450 -bg white
pack .c
update
set coords [canvasCoords $xs $ys]
report symbols_create_canvas [timeit {
    foreach {x y} $coords {
        .c create oval [expr {$x - 4.5}] [expr {$y - 4.5}] [expr {$x + 4.5}] \
            [expr {$y + 4.5}] -fill red -outline black
    }
    update
}]
report symbols_redraw_canvas [best 3 {
    .c itemconfigure all -fill blue
    update
    .c itemconfigure all -fill red
    update
}]
destroy .c

# --- A stripchart growing by STEPS appends of CHUNK points.
set steps [expr {$quick ? 100 : 1000}]
set chunk 1000
set all [expr {$steps * $chunk}]
set xs {}
set ys {}
for {set i 0} {$i < $all} {incr i} {
    lappend xs [expr {$i * 10.0 / $all}]
    lappend ys [expr {5 + 4 * sin($i * 0.001)}]
}
stripchart .s -width 800 -height 450 -plotbackground white
.s axis configure x -min 0 -max 10
.s axis configure y -min 0 -max 10
.s legend configure -hide yes
pack .s
vx set {}
vy set {}
.s element create s1 -x vx -y vy -symbol none
update
report strip_append [timeit {
    for {set i 0} {$i < $steps} {incr i} {
        set from [expr {$i * $chunk}]
        set to [expr {$from + $chunk - 1}]
        vx append [lrange $xs $from $to]
        vy append [lrange $ys $from $to]
        update
    }
}]
destroy .s
canvas .c -width 800 -height 450 -bg white
pack .c
update
set coords [canvasCoords $xs $ys]
set id [.c create line 0 0 0 0]
report strip_append_canvas [timeit {
    for {set i 1} {$i <= $steps} {incr i} {
        .c coords $id [lrange $coords 0 [expr {2 * $i * $chunk - 1}]]
        update
    }
}]
exit
