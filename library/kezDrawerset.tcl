# kezDrawerset.tcl --
#
#	Class bindings of the drawerset's handles: those of every pane handle
#	(kezPaneHandle.tcl), dragging one resizing its drawer, then the arrow
#	keys, which resize a drawer whose handle has the focus by one pixel,
#	ten with Shift.

namespace eval ::kez::Drawerset {
    # Its existence keeps this file from being sourced again by the next
    # drawerset.
    proc Initialize {} {}
}

::kez::PaneHandle::Bind ::kez::Drawerset KezDrawerHandle handle drawer
::kez::PaneHandle::BindArrowKeys ::kez::Drawerset KezDrawerHandle handle
