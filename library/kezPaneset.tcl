# kezPaneset.tcl --
#
#	Class bindings of the paneset's sashes: those of every pane handle
#	(kezPaneHandle.tcl), then the arrow keys, which move a sash that has
#	the focus by one pixel, ten with Shift.  The widget decides how far a
#	sash may go.

namespace eval ::kez::Paneset {
    # Its existence keeps this file from being sourced again by the next
    # paneset.
    proc Initialize {} {}
}

::kez::PaneHandle::Bind ::kez::Paneset KezPanesetSash sash pane
::kez::PaneHandle::BindArrowKeys ::kez::Paneset KezPanesetSash sash
