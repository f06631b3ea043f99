# A check box style set on the cells of 100,000 tree view entries in one
# style operation, then drawn, against ttk::treeview giving as many items
# a tag with "item -tags", then drawn.  Prints "name value" lines for
# bench/tvstyle.sh.
source [file join [file dirname [info script]] timing.tcl]

wm geometry . 600x400+0+0
update

set n 100000

set tree [kez::tree create]
for {set i 0} {$i < $n} {incr i} {
    $tree insert root -label "n$i" -data [list a [expr {$i & 1}]]
}
kez::treeview .t -tree $tree
.t column insert end a
pack .t -fill both -expand 1
update
.t style checkbox cb
report style_ours [timeit {
    .t style set cb a all
    update idletasks
}]
destroy .t
kez::tree destroy $tree

ttk::treeview .tt -columns a
.tt tag configure cb -foreground red
pack .tt -fill both -expand 1
set items {}
for {set i 0} {$i < $n} {incr i} {
    lappend items [.tt insert {} end -text "n$i" -values [list [expr {$i & 1}]]]
}
update
report style_ttk [timeit {
    foreach item $items {
        .tt item $item -tags cb
    }
    update idletasks
}]
exit
