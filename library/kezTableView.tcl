# kezTableView.tcl --
#
#	Bindings of the table view widget.  A click selects a row (or a cell
#	in the cells mode) and moves the focus cell there; Shift extends the
#	selection from its anchor and Control toggles one row; the arrow and
#	page keys move the focus cell and the wheel scrolls.  A click on a row
#	or column title invokes it, dragging a title's resize area resizes the
#	row or column, a click on a filter field posts the filter menu, a
#	combobox cell posts its style's menu, a check box cell toggles its
#	value and a push button cell sets its style's variable while pressed.

namespace eval ::kez::TableView {
    # The cell or filter whose drop-down is posted: {widget kind what}.
    variable posted ""

    # Called for every new table view with its path name: bindings of the
    # titles, filters and cells, which live in the widget's binding table.
    # Those on "all" and on the style classes run after the bindings of the
    # title or cell itself, which may have destroyed the widget: each of
    # them checks it first.
    proc Initialize {w} {
	foreach kind {row column} {
	    $w $kind bind all <Enter> \
		[list ::kez::TableView::Alive %W $kind activate current]
	    $w $kind bind all <Leave> \
		[list ::kez::TableView::Alive %W $kind deactivate]
	    $w $kind bind all <ButtonRelease-1> \
		[list ::kez::TableView::InvokeTitle %W $kind]
	    $w $kind bind Resize <ButtonPress-1> \
		[list ::kez::TableView::ResizeStart %W $kind %x %y]
	    $w $kind bind Resize <B1-Motion> \
		[list ::kez::TableView::ResizeMotion %W $kind %x %y]
	    $w $kind bind Resize <ButtonRelease-1> \
		[list ::kez::TableView::ResizeEnd %W $kind %x %y]
	}
	$w column bind ColumnFilter <Enter> {%W filter activate current}
	$w column bind ColumnFilter <Leave> {%W filter deactivate}
	$w column bind ColumnFilter <ButtonPress-1> \
	    {::kez::TableView::PostFilter %W}
	$w bind ComboBoxStyle <ButtonPress-1> \
	    {::kez::TableView::PostCombo %W %X %Y}
	$w bind CheckBoxStyle <ButtonPress-1> {::kez::TableView::Toggle %W}
	$w bind PushButtonStyle <ButtonPress-1> {::kez::TableView::Push %W}
	$w bind PushButtonStyle <ButtonRelease-1> \
	    {::kez::TableView::Release %W}
    }

    # Runs the operation ARGS of the table view W, unless W is gone.
    proc Alive {w args} {
	if {[winfo exists $w]} {
	    $w {*}$args
	}
    }

    # A click released on the title it was pressed on invokes the row or
    # column.
    proc InvokeTitle {w kind} {
	if {![winfo exists $w]} {
	    return
	}
	set index [$w $kind index current]
	if {$index ne "" && $index >= 0} {
	    $w $kind invoke $index
	}
    }

    # Row heights follow the vertical drag, column widths the horizontal.
    proc ResizeStart {w kind x y} {
	$w $kind resize activate current
	$w $kind resize anchor [expr {$kind eq "row" ? $y : $x}]
    }

    proc ResizeMotion {w kind x y} {
	$w $kind resize mark [expr {$kind eq "row" ? $y : $x}]
	if {$kind eq "column"} {
	    $w column resize set
	}
    }

    proc ResizeEnd {w kind x y} {
	if {$kind eq "column"} {
	    $w column resize mark $x
	    $w column resize set
	    $w column resize deactivate
	    return
	}
	set row [$w row index current]
	$w row resize mark $y
	set height [$w row resize current]
	$w row resize deactivate
	if {$height ne "" && $row ne "" && $row >= 0 && [winfo exists $w]} {
	    $w row configure $row -height $height
	}
    }

    # The menu tells us when it goes: its unmapping ends the posting.
    proc WatchMenu {menu} {
	set tag ::kez::TableView::Menu
	if {[lsearch -exact [bindtags $menu] $tag] < 0} {
	    bindtags $menu [linsert [bindtags $menu] 0 $tag]
	}
    }

    proc PostFilter {w} {
	set col [$w column index current]
	if {$col eq "" || $col < 0} {
	    return
	}
	set menu [$w filter cget -menu]
	if {$menu eq "" || ![winfo exists $menu]} {
	    return
	}
	$w filter post $col
	if {[winfo exists $w] && [$w filter post] >= 0} {
	    variable posted
	    set posted [list $w filter $col]
	    WatchMenu $menu
	}
    }

    # Posts the "-menu" of the combobox style of the cell under the
    # pointer below the cell, when the style is editable.
    proc PostCombo {w X Y} {
	variable posted
	if {![winfo exists $w]} {
	    return
	}
	set cell [$w index current]
	if {$cell eq "" || $posted ne ""} {
	    return
	}
	set style [$w cell style $cell]
	if {[catch {$w style cget $style -menu} menu] || $menu eq "" ||
	    ![winfo exists $menu] || ![$w style cget $style -edit]} {
	    return
	}
	set cmd [$w style cget $style -postcommand]
	if {$cmd ne ""} {
	    uplevel #0 $cmd
	    if {![winfo exists $w] || ![winfo exists $menu]} {
		return
	    }
	}
	set box [$w cell bbox $cell]
	if {$box eq ""} {
	    return
	}
	lassign $box x1 y1 x2 y2
	set rx [winfo rootx $w]
	set ry [winfo rooty $w]
	$w cell activate $cell
	$w cell configure $cell -state posted
	set posted [list $w cell $cell]
	WatchMenu $menu
	$menu post -align right -box [list [expr {$rx + $x2}] \
	    [expr {$ry + $y2}] [expr {$rx + $x1}] [expr {$ry + $y1}]]
    }

    proc MenuUnmapped {menu} {
	variable posted
	if {$posted eq ""} {
	    return
	}
	lassign $posted w kind what
	set posted ""
	if {![winfo exists $w]} {
	    return
	}
	if {$kind eq "filter"} {
	    catch {$w filter unpost}
	} else {
	    catch {$w cell configure $what -state normal}
	}
	catch {focus $w}
    }

    # The table's value of CELL and the style's on and off values decide
    # the new value; the style's command follows.
    proc Toggle {w} {
	if {![winfo exists $w]} {
	    return
	}
	set cell [$w index current]
	if {$cell eq ""} {
	    return
	}
	set style [$w cell style $cell]
	if {![$w style cget $style -edit]} {
	    return
	}
	set table [$w cget -table]
	lassign $cell row col
	set on [$w style cget $style -onvalue]
	set off [$w style cget $style -offvalue]
	set value [$table get $row $col ""]
	$table set $row $col [expr {$value eq $on ? $off : $on}]
	if {[winfo exists $w]} {
	    $w invoke $cell
	}
    }

    # The style's variable names the pressed cell until the button is
    # released; a release over the same cell invokes it.
    proc Push {w} {
	variable pressed
	if {![winfo exists $w]} {
	    return
	}
	set cell [$w index current]
	if {$cell eq ""} {
	    return
	}
	set var [$w style cget [$w cell style $cell] -variable]
	set pressed($w) [list $cell $var]
	if {$var ne ""} {
	    uplevel #0 [list set $var $cell]
	}
    }

    proc Release {w} {
	variable pressed
	if {![info exists pressed($w)]} {
	    return
	}
	lassign $pressed($w) cell var
	unset pressed($w)
	if {$var ne ""} {
	    uplevel #0 [list set $var ""]
	}
	if {[winfo exists $w] && [$w index current] eq $cell} {
	    $w invoke $cell
	}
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
	# Set, clear and toggle leave the anchor and the mark at their cell.
	switch -- $mode {
	    extend {
		$w selection mark $cell
	    }
	    toggle {
		$w selection toggle $cell
	    }
	    default {
		$w selection clearall
		$w selection set $cell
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

bind ::kez::TableView::Menu <Unmap> {::kez::TableView::MenuUnmapped %W}
bind KezTableView <Destroy> {array unset ::kez::TableView::pressed %W}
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
