# kezFilmstrip.tcl --
#
#	Class bindings of the filmstrip's grips.  Dragging a grip with button
#	1 moves the strip with the pointer; the arrow keys move the strip by
#	the scroll increment, and Home and End bring the first and the last
#	frame into view.  Every binding drives the widget's grip and see
#	operations with the grip window's path name as the frame reference.

namespace eval ::kez::Filmstrip {
    # Its existence keeps this file from being sourced again by the next
    # filmstrip.
    proc Initialize {} {}

    proc Press {grip x y} {
	set fs [winfo parent $grip]
	$fs grip activate $grip
	$fs grip anchor $grip $x $y
	if {[$fs frame cget $grip -takefocus] ne "0"} {
	    focus $grip
	}
    }

    proc Motion {grip x y} {
	[winfo parent $grip] grip mark $grip $x $y
    }

    proc Release {grip x y} {
	set fs [winfo parent $grip]
	$fs grip set $grip $x $y
	$fs grip deactivate
    }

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

bind KezFilmstripGrip <Enter> {
    if {("%s" & 256) == 0} {
	[winfo parent %W] grip activate %W
    }
}
bind KezFilmstripGrip <Leave> {
    if {("%s" & 256) == 0} {
	[winfo parent %W] grip deactivate
    }
}
bind KezFilmstripGrip <ButtonPress-1>   {::kez::Filmstrip::Press %W %X %Y}
bind KezFilmstripGrip <B1-Motion>       {::kez::Filmstrip::Motion %W %X %Y}
bind KezFilmstripGrip <ButtonRelease-1> {::kez::Filmstrip::Release %W %X %Y}
bind KezFilmstripGrip <KeyPress-Left>   {::kez::Filmstrip::Key %W 1}
bind KezFilmstripGrip <KeyPress-Up>     {::kez::Filmstrip::Key %W 1}
bind KezFilmstripGrip <KeyPress-Right>  {::kez::Filmstrip::Key %W -1}
bind KezFilmstripGrip <KeyPress-Down>   {::kez::Filmstrip::Key %W -1}
bind KezFilmstripGrip <KeyPress-Home>   {::kez::Filmstrip::See %W first}
bind KezFilmstripGrip <KeyPress-End>    {::kez::Filmstrip::See %W last}
