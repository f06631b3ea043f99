# Desktop utilities under a virtual display: a container's window search
# over a screen of 2,000 windows made by a second process, a copy of that
# window tree, grab stack pushes and pops against Tk's grab, and arc-ball
# drags.  Prints "name seconds" lines.

source [file join [file dirname [info script]] timing.tcl]

set f [open "|[list [info nameofexecutable]]" r+]
fconfigure $f -buffering line
puts $f {
    for {set t 0} {$t < 20} {incr t} {
        toplevel .t$t
        wm title .t$t "top$t"
        for {set i 0} {$i < 99} {incr i} {
            frame .t$t.f$i -width 4 -height 4
            place .t$t.f$i -x $i -y 0
        }
    }
    update
    puts ready
    flush stdout
}
gets $f

kez::container .c
report find_container [best 5 {.c find -name *}]
set xwin [auto_execok xwininfo]
if {$xwin ne ""} {
    report find_xwininfo [best 5 {exec {*}$xwin -root -tree}]
    report start_xwininfo [best 5 {exec {*}$xwin -root}]
}
kez::tree create t
report tree_winop [best 3 {
    kez::tree destroy t
    kez::tree create t
    kez::winop tree root t
}]
report tree_nodes [t size root]

toplevel .g -width 100 -height 100
update
report grab_kez [best 3 {
    for {set i 0} {$i < 10000} {incr i} {
        kez::grab push .g
        kez::grab pop
    }
}]
report grab_tk [best 3 {
    for {set i 0} {$i < 10000} {incr i} {
        grab set .g
        grab release .g
    }
}]

set a [kez::arcball create -width 400 -height 300]
$a reset
report rotate_arcball [best 3 {
    for {set i 0} {$i < 1000000} {incr i} {
        $a rotate 100 100 101 102
    }
}]

puts $f exit
close $f
exit
