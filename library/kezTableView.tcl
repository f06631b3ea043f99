# kezTableView.tcl --
#
#	Bindings of the table view widget.  A click selects a row (or a cell
#	in the cells mode) and moves the focus cell there; Shift extends the
#	selection from its anchor and Control toggles one row; the arrow and
#	page keys move the focus cell and the wheel scrolls.

namespace eval ::kez::TableView {
    # Called for every new table view with its path name.
    proc Initialize {w} {
    }

    proc Press {w x y mode} {
	if {[winfo exists $w] && [$w cget -takefocus] ne ""} {
	    focus $w
	}
	set cell [$w focus @$x,$y]
	if {$cell eq ""} {
	    return
	}
	Select $w $cell $mode
    }

    # Selects CELL by the widget's select mode: MODE is "set", "extend"
    # (Shift) or "toggle" (Control).
    proc Select {w cell mode} {
	set cells [expr {[$w cget -selectmode] eq "cells"}]
	set row [lindex $cell 0]
	if {[$w cget -selectmode] eq "single"} {
	    set mode set
	}
	if {$cells} {
	    switch -- $mode {
		extend  { $w selection mark $cell }
		default { $w selection anchor $cell }
	    }
	    return
	}
	switch -- $mode {
	    extend {
		$w selection mark $row
	    }
	    toggle {
		$w selection toggle $row
		$w selection anchor $row
	    }
	    default {
		$w selection clear @all
		$w selection set $row
		$w selection anchor $row
	    }
	}
    }

    # Moves the focus cell to WHERE (a cell index word) and selects there.
    proc Move {w where mode} {
	set cell [$w focus $where]
	if {$cell eq ""} {
	    return
	}
	$w see $cell
	Select $w $cell $mode
    }

    proc Page {w dir} {
	$w yview scroll $dir pages
	set cell [$w focus]
	if {$cell ne ""} {
	    set col [lindex $cell 1]
	    set row [expr {$dir > 0 ? "view.bottom" : "view.top"}]
	    catch {Move $w [list $row $col] set}
	}
    }
}

bind KezTableView <ButtonPress-1> {::kez::TableView::Press %W %x %y set}
bind KezTableView <Shift-ButtonPress-1> \
    {::kez::TableView::Press %W %x %y extend}
bind KezTableView <Control-ButtonPress-1> \
    {::kez::TableView::Press %W %x %y toggle}
foreach {key where} {Up up Down down Left left Right right} {
    bind KezTableView <KeyPress-$key> \
	[list ::kez::TableView::Move %W $where set]
    bind KezTableView <Shift-KeyPress-$key> \
	[list ::kez::TableView::Move %W $where extend]
}
bind KezTableView <KeyPress-Prior> {::kez::TableView::Page %W -1}
bind KezTableView <KeyPress-Next> {::kez::TableView::Page %W 1}
bind KezTableView <MouseWheel> {
    %W yview scroll [expr {%D > 0 ? -3 : 3}] units
}
bind KezTableView <Button-4> {%W yview scroll -3 units}
bind KezTableView <Button-5> {%W yview scroll 3 units}
bind KezTableView <Shift-Button-4> {%W xview scroll -3 units}
bind KezTableView <Shift-Button-5> {%W xview scroll 3 units}
