# kezDrawerset.tcl --
#
#	Class bindings of the drawerset's handles.  Dragging a handle with
#	button 1 resizes its drawer; the arrow keys resize a drawer whose
#	handle has the focus by one pixel, ten with Shift.  Every binding drives
#	the widget's handle operations with the handle window's path name as
#	the drawer reference.

namespace eval ::kez::Drawerset {
    # Its existence keeps this file from being sourced again by the next
    # drawerset.
    proc Initialize {} {}

    proc Press {handle x y} {
	set ds [winfo parent $handle]
	$ds handle activate $handle
	$ds handle anchor $handle $x $y
	if {[$ds drawer cget $handle -takefocus] ne "0"} {
	    focus $handle
	}
    }

    proc Motion {handle x y} {
	[winfo parent $handle] handle mark $handle $x $y
    }

    proc Release {handle x y} {
	set ds [winfo parent $handle]
	$ds handle set $handle $x $y
	$ds handle deactivate
    }

    proc Key {handle dx dy} {
	[winfo parent $handle] handle move $handle $dx $dy
    }
}

bind KezDrawerHandle <Enter> {
    if {("%s" & 256) == 0} {
	[winfo parent %W] handle activate %W
    }
}
bind KezDrawerHandle <Leave> {
    if {("%s" & 256) == 0} {
	[winfo parent %W] handle deactivate
    }
}
bind KezDrawerHandle <ButtonPress-1>   {::kez::Drawerset::Press %W %X %Y}
bind KezDrawerHandle <B1-Motion>       {::kez::Drawerset::Motion %W %X %Y}
bind KezDrawerHandle <ButtonRelease-1> {::kez::Drawerset::Release %W %X %Y}
bind KezDrawerHandle <KeyPress-Left>        {::kez::Drawerset::Key %W -1 0}
bind KezDrawerHandle <KeyPress-Right>       {::kez::Drawerset::Key %W 1 0}
bind KezDrawerHandle <KeyPress-Up>          {::kez::Drawerset::Key %W 0 -1}
bind KezDrawerHandle <KeyPress-Down>        {::kez::Drawerset::Key %W 0 1}
bind KezDrawerHandle <Shift-KeyPress-Left>  {::kez::Drawerset::Key %W -10 0}
bind KezDrawerHandle <Shift-KeyPress-Right> {::kez::Drawerset::Key %W 10 0}
bind KezDrawerHandle <Shift-KeyPress-Up>    {::kez::Drawerset::Key %W 0 -10}
bind KezDrawerHandle <Shift-KeyPress-Down>  {::kez::Drawerset::Key %W 0 10}
