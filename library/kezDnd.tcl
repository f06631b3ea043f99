# kezDnd.tcl --
#
# Pointer bindings of ::kez::dnd sources and the default drop command of
# targets.

namespace eval ::kez {}

# Makes the token of a source and binds press, motion and release of
# BUTTON on WIDGET to the source operations, with root coordinates.
# Button 0 leaves the widget without bindings.
proc ::kez::DndInit {widget button} {
    if {[::kez::dnd cget $widget -source]} {
        ::kez::dnd token window $widget
    }
    # Our own bindings of an earlier button go; the script's stay.
    foreach sequence [bind $widget] {
        if {[string match {::kez::dnd *} [bind $widget $sequence]]} {
            bind $widget $sequence {}
        }
    }
    if {$button == 0} {
        return
    }
    bind $widget <ButtonPress-$button> {::kez::dnd select %W %X %Y %t}
    bind $widget <B$button-Motion> {::kez::dnd drag %W %X %Y}
    bind $widget <ButtonRelease-$button> {::kez::dnd drop %W %X %Y}
}

# The drop command of a target without -ondrop: pulls the first offered
# format that the target accepts.
proc ::kez::DndStdDrop {widget args} {
    array set info $args
    set accepted [::kez::dnd setdata $widget]
    foreach format $info(formats) {
        if {$format in $accepted} {
            ::kez::dnd pull $widget $format
            return copy
        }
    }
    return cancel
}
