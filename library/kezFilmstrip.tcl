# kezFilmstrip.tcl --
#
#	Class bindings of the filmstrip's grips: those of every pane handle
#	(kezPaneHandle.tcl), dragging one moving the strip with the pointer,
#	then the arrow keys, which move the strip by the scroll increment, and
#	Home and End, which bring the first and the last frame into view.

namespace eval ::kez::Filmstrip {
    # Its existence keeps this file from being sourced again by the next
    # filmstrip.
    proc Initialize {} {}

    # Moves the strip by COUNT scroll increments along its axis.
    proc Key {grip count} {
	set fs [winfo parent $grip]
	set step [expr {$count * [$fs cget -scrollincrement]}]
	$fs grip move $grip $step $step
    }

    proc See {grip which} {
	[winfo parent $grip] see $which
    }
}

::kez::PaneHandle::Bind ::kez::Filmstrip KezFilmstripGrip grip frame
bind KezFilmstripGrip <KeyPress-Left>   {::kez::Filmstrip::Key %W 1}
bind KezFilmstripGrip <KeyPress-Up>     {::kez::Filmstrip::Key %W 1}
bind KezFilmstripGrip <KeyPress-Right>  {::kez::Filmstrip::Key %W -1}
bind KezFilmstripGrip <KeyPress-Down>   {::kez::Filmstrip::Key %W -1}
bind KezFilmstripGrip <KeyPress-Home>   {::kez::Filmstrip::See %W first}
bind KezFilmstripGrip <KeyPress-End>    {::kez::Filmstrip::See %W last}
