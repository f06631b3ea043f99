# kezDragDrop.tcl --
#
# Pointer bindings of ::kez::drag&drop sources.

namespace eval ::kez {}

# Binds motion and release of BUTTON on the source WIDGET to the drag and
# drop operations, with root coordinates.  Button 0 leaves the widget
# without bindings.
proc ::kez::Drag&DropInit {widget button} {
    foreach sequence [bind $widget] {
        if {[string match {::kez::drag&drop *} [bind $widget $sequence]]} {
            bind $widget $sequence {}
        }
    }
    if {$button == 0} {
        return
    }
    bind $widget <B$button-Motion> {::kez::drag&drop drag %W %X %Y}
    bind $widget <ButtonRelease-$button> {::kez::drag&drop drop %W %X %Y}
}
