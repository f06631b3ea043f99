# kezPaneset.tcl --
#
#	Class bindings of the paneset's sashes.  Dragging a sash with button 1
#	moves the space between its pane and the next ones; the arrow keys move
#	a sash that has the focus by one pixel, ten with Shift.  Every binding
#	drives the widget's sash operations with the sash window's path name as
#	the pane reference, so the widget decides how far a sash may go.

namespace eval ::kez::Paneset {
    # Its existence keeps this file from being sourced again by the next
    # paneset.
    proc Initialize {} {}

    proc Press {sash x y} {
	set ps [winfo parent $sash]
	$ps sash activate $sash
	$ps sash anchor $sash $x $y
	if {[$ps pane cget $sash -takefocus] ne "0"} {
	    focus $sash
	}
    }

    proc Motion {sash x y} {
	[winfo parent $sash] sash mark $sash $x $y
    }

    proc Release {sash x y} {
	set ps [winfo parent $sash]
	$ps sash set $sash $x $y
	$ps sash deactivate
    }

    proc Key {sash dx dy} {
	[winfo parent $sash] sash move $sash $dx $dy
    }
}

bind KezPanesetSash <Enter> {
    if {("%s" & 256) == 0} {
	[winfo parent %W] sash activate %W
    }
}
bind KezPanesetSash <Leave> {
    if {("%s" & 256) == 0} {
	[winfo parent %W] sash deactivate
    }
}
bind KezPanesetSash <ButtonPress-1>   {::kez::Paneset::Press %W %X %Y}
bind KezPanesetSash <B1-Motion>       {::kez::Paneset::Motion %W %X %Y}
bind KezPanesetSash <ButtonRelease-1> {::kez::Paneset::Release %W %X %Y}
bind KezPanesetSash <KeyPress-Left>        {::kez::Paneset::Key %W -1 0}
bind KezPanesetSash <KeyPress-Right>       {::kez::Paneset::Key %W 1 0}
bind KezPanesetSash <KeyPress-Up>          {::kez::Paneset::Key %W 0 -1}
bind KezPanesetSash <KeyPress-Down>        {::kez::Paneset::Key %W 0 1}
bind KezPanesetSash <Shift-KeyPress-Left>  {::kez::Paneset::Key %W -10 0}
bind KezPanesetSash <Shift-KeyPress-Right> {::kez::Paneset::Key %W 10 0}
bind KezPanesetSash <Shift-KeyPress-Up>    {::kez::Paneset::Key %W 0 -10}
bind KezPanesetSash <Shift-KeyPress-Down>  {::kez::Paneset::Key %W 0 10}
