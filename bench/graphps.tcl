# Graph PostScript output against the Tk canvas: one page of a graph with
# a 100000-point line and 1000 text markers, and a canvas holding the same
# line and texts.  Prints "name value" lines (seconds, bytes);
# bench/graphps.sh pairs them into ratios.
wm geometry . +0+0
set n 100000
set w 600
set h 400

kez::vector create ::bx
kez::vector create ::by
bx linspace 0 1000 $n
by expr {sin(bx * 0.05) * 100 + bx * 0.1}

kez::graph .g -width $w -height $h
.g element create big -xdata bx -ydata by -symbol none
for {set i 0} {$i < 1000} {incr i} {
    .g marker create text -coords [list [expr {$i}] [expr {($i % 50) * 4}]] \
        -text "m$i"
}
pack .g
update

# The same content on a canvas, in the graph's screen coordinates.
canvas .c -width $w -height $h -highlightthickness 0
set coords {}
foreach x [bx values] y [by values] {
    lassign [.g transform $x $y] sx sy
    lappend coords $sx $sy
}
.c create line {*}$coords
for {set i 0} {$i < 1000} {incr i} {
    lassign [.g transform $i [expr {($i % 50) * 4}]] sx sy
    .c create text $sx $sy -text "m$i"
}
pack .c
update

proc best {runs script} {
    set t 1e30
    for {set i 0} {$i < $runs} {incr i} {
        set u [lindex [time {uplevel #0 $script} 1] 0]
        if {$u < $t} { set t $u }
    }
    return [expr {$t / 1e6}]
}

puts "graph_ps [best 3 {set ::ps [.g postscript output]}]"
puts "graph_ps_size [string length $::ps]"
puts "canvas_ps [best 3 {set ::cps [.c postscript]}]"
puts "canvas_ps_size [string length $::cps]"
exit
