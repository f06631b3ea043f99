# Contour plot timings for bench/contour.sh: a Delaunay mesh of N random
# vertices in an 800 x 600 widget, redrawn after a -values change, once
# with the colour map only and once with 20 isolines only.  Prints
# "name seconds" lines (the best of a few runs).
set n [lindex $argv 0]
set runs 5
namespace import ::kez::mesh ::kez::palette ::kez::contour

expr {srand(12345)}
set xs {}
set ys {}
for {set i 0} {$i < $n} {incr i} {
    lappend xs [expr {rand()}]
    lappend ys [expr {rand()}]
}
mesh create cloud m -x $xs -y $ys
proc field {phase} {
    global xs ys
    set out {}
    foreach x $xs y $ys {
        lappend out [expr {sin(6.0 * $x + $phase) * cos(6.0 * $y)}]
    }
    return $out
}
set v1 [field 0.0]
set v2 [field 0.5]
# Parsed once here, so that the timings hold the redraw only.
foreach v [list $v1 $v2] { llength $v; foreach d [lrange $v 0 0] {expr {$d + 0}} }

palette create p -colordata {0 0 128  0 128 255  0 255 0  255 255 0  255 0 0}
contour .c -width 800 -height 600 -bd 0 -highlightthickness 0
pack .c
.c legend configure -hide yes
.c axis configure z -palette p -min -1 -max 1
.c element create e1 -mesh m -values $v1 -showhull no -showisolines no
update

proc best {script} {
    global runs
    set best Inf
    for {set i 0} {$i < $runs} {incr i} {
        set t [lindex [time {uplevel #0 $script}] 0]
        if {$t < $best} { set best $t }
    }
    return [expr {$best / 1e6}]
}

set flip 0
puts "colormap [best {
    .c element configure e1 -values [expr {[incr ::flip] % 2 ? $::v2 : $::v1}]
    update
}]"

.c element configure e1 -showcolormap no -showisolines yes
.c element isoline steps e1 20
update
puts "isolines [best {
    .c element configure e1 -values [expr {[incr ::flip] % 2 ? $::v2 : $::v1}]
    update
}]"
exit
