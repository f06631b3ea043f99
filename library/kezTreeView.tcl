# kezTreeView.tcl --
#
# Class bindings of the tree view (KezTreeView) and the folder icons that
# its "-icons" option names by default.  A click selects and focuses the
# entry under the pointer as "-selectmode" allows, Shift extends and
# Control toggles, a double click opens or closes the entry, the arrow,
# Home, End and page keys move the focus, the wheel scrolls, a click on a
# column title invokes the column, dragging the rule at a title's right
# edge resizes the column, and a combobox cell posts its "-menu" by the
# drop-down protocol.

namespace eval ::kez::TreeView {
    variable posted ""
    variable resizing ""
    # Per view, the column whose title a press went down on.
    variable pressed

    # Closed and open folders, 16 x 14, drawn rather than read from files
    # so that the library needs no image data of its own.
    proc MakeIcon { name open } {
        if { [lsearch -exact [image names] $name] >= 0 } {
            return
        }
        image create picture $name -width 16 -height 14
        $name blank 0x00ffffff
        $name draw rectangle 1 3 14 12 -color 0xff8b6914 -linewidth 0
        $name draw rectangle 1 1 7 3 -color 0xff8b6914 -linewidth 0
        if { $open } {
            $name draw rectangle 2 6 13 11 -color 0xffffec8b -linewidth 0
        } else {
            $name draw rectangle 2 4 13 11 -color 0xffeec900 -linewidth 0
        }
    }
    MakeIcon ::kez::TreeView::closeIcon 0
    MakeIcon ::kez::TreeView::openIcon 1
}

# Called by the widget with each new path: bindings of its column rules,
# buttons, entries and cells, which live in the widget's own binding
# table.  The bindings of "Entry" and the style classes run after those
# of the item's own tags, which may have destroyed the widget: each of
# them checks it first.  Titles carry their column's "-bindtags" ("all"
# unless set): the class bindings find them as the current item.
proc ::kez::TreeView::Initialize { w } {
    $w column bind Rule <ButtonPress-1> { ::kez::TreeView::ResizeStart %W %x }
    $w column bind Rule <B1-Motion> { ::kez::TreeView::ResizeMotion %W %x }
    $w column bind Rule <ButtonRelease-1> { ::kez::TreeView::ResizeEnd %W %x }
    # The button and the label under the pointer are drawn active.
    $w button bind Button <Enter> { %W button activate current }
    $w button bind Button <Leave> { %W button activate "" }
    $w bind Entry <Enter> { ::kez::TreeView::Alive %W entry highlight current }
    $w bind Entry <Leave> { ::kez::TreeView::Alive %W entry highlight "" }
    # Check box, radio button and combo box cells under the pointer are
    # the active cell: drawn underlined, the combo box with its arrow.
    foreach tag {CheckBoxStyle RadioButtonStyle ComboBoxStyle} {
        $w bind $tag <Enter> { ::kez::TreeView::ActivateCell %W }
        $w bind $tag <Leave> { ::kez::TreeView::DeactivateCell %W }
    }
    bind $w <Destroy> [list array unset ::kez::TreeView::pressed $w]
}

# Runs the operation ARGS of the tree view W, unless W is gone.
proc ::kez::TreeView::Alive { w args } {
    if { [winfo exists $w] } {
        $w {*}$args
    }
}

# Whether the pointer is over a column title or rule of W: the current
# item names a column and is no cell.
proc ::kez::TreeView::OverTitle { w } {
    return [expr { [$w column current] ne "" && [$w cell index current] eq "" }]
}

# A release over the title pressed invokes its column.  The rule's own
# bindings, which run first, resize instead.
proc ::kez::TreeView::Release { w } {
    variable pressed
    if { ![info exists pressed($w)] } {
        return
    }
    set col $pressed($w)
    unset pressed($w)
    if { [OverTitle $w] && [$w column current] eq $col } {
        $w column invoke $col
    }
}

proc ::kez::TreeView::ActivateCell { w } {
    if { ![winfo exists $w] } {
        return
    }
    set cell [$w cell index current]
    if { [llength $cell] == 2 } {
        $w style activate {*}$cell
    }
}

# The cell of a posted menu stays active: the menu's choice is written
# into the active cell.
proc ::kez::TreeView::DeactivateCell { w } {
    variable posted
    if { [winfo exists $w] && [lindex $posted 0] ne $w } {
        $w style deactivate
    }
}

# Selects ENTRY as a click with modifier MODE ("" , shift, control) does.
proc ::kez::TreeView::Select { w entry mode } {
    set smode [$w cget -selectmode]
    if { $smode eq "none" || $entry eq "" || $entry < 0 } {
        return
    }
    if { $smode eq "single" } {
        set mode ""
    }
    switch -- $mode {
        shift {
            set anchor [$w index anchor]
            if { $anchor eq "" || $anchor < 0 } {
                $w selection anchor $entry
            }
            $w selection mark $entry
        }
        control {
            $w selection toggle $entry
            $w selection anchor $entry
        }
        default {
            $w selection clearall
            $w selection set $entry
            $w selection anchor $entry
        }
    }
    $w focus $entry
    $w see $entry
}

proc ::kez::TreeView::Click { w x y mode } {
    variable resizing
    variable pressed
    focus $w
    if { [OverTitle $w] } {
        if { $resizing eq "" } {
            set pressed($w) [$w column current]
        }
        return
    }
    set button [$w button contains $x $y]
    if { $button >= 0 } {
        $w toggle $button
        return
    }
    set entry [$w nearest $x $y]
    if { $entry eq "" } {
        return
    }
    set cell [$w cell index @$x,$y]
    if { $cell ne "" && [$w type $cell] eq "combobox" } {
        PostCombo $w $cell
        return
    }
    Select $w $entry $mode
}

# Moves the focus to INDEX and selects it as a plain click would, or
# extends the selection with Shift.
proc ::kez::TreeView::MoveFocus { w index mode } {
    set entry [$w index $index]
    if { $entry < 0 } {
        return
    }
    Select $w $entry $mode
}

proc ::kez::TreeView::Page { w dir } {
    $w yview scroll $dir pages
    update idletasks
    if { ![winfo exists $w] } {
        return
    }
    set entry [$w index [expr { $dir > 0 ? "view.bottom" : "view.top" }]]
    if { $entry >= 0 } {
        Select $w $entry ""
    }
}

# Column resizing: a press on a title's rule starts it, motion moves the
# rule, the release sets the column's width.
proc ::kez::TreeView::ResizeStart { w x } {
    variable resizing
    set col [$w column current]
    if { $col eq "" } {
        return
    }
    set resizing $col
    $w column resize activate $col
    $w column resize anchor $x
}

proc ::kez::TreeView::ResizeMotion { w x } {
    variable resizing
    if { $resizing ne "" } {
        $w column resize mark $x
    }
}

proc ::kez::TreeView::ResizeEnd { w x } {
    variable resizing
    if { $resizing eq "" } {
        return
    }
    set col $resizing
    set resizing ""
    $w column resize mark $x
    set width [$w column resize set]
    $w column resize deactivate
    if { $width ne "" && [$w column exists $col] } {
        $w column configure $col -width $width
    }
}

# Posts the "-menu" of the combobox style of CELL below the cell.
proc ::kez::TreeView::PostCombo { w cell } {
    variable posted
    set style [$w cell style $cell]
    if { [catch {$w style cget $style -menu} menu] || $menu eq "" ||
         ![winfo exists $menu] } {
        return
    }
    if { ![catch {$w style cget $style -postcommand} cmd] && $cmd ne "" } {
        uplevel #0 $cmd
        if { ![winfo exists $w] } {
            return
        }
    }
    set box [$w cell bbox $cell]
    if { $box eq "" } {
        return
    }
    lassign $box x1 y1 x2 y2
    set rx [winfo rootx $w]
    set ry [winfo rooty $w]
    $w cell activate $cell
    $w cell configure $cell -state posted
    set posted [list $w $cell]
    $menu post -align right \
        -box [list [expr {$rx + $x1}] [expr {$ry + $y1}] \
                  [expr {$rx + $x2}] [expr {$ry + $y2}]]
    set tag ::kez::TreeView::Menu
    if { [lsearch -exact [bindtags $menu] $tag] < 0 } {
        bindtags $menu [linsert [bindtags $menu] 0 $tag]
    }
}

proc ::kez::TreeView::MenuUnmapped { menu } {
    variable posted
    if { $posted eq "" } {
        return
    }
    lassign $posted w cell
    set posted ""
    if { [winfo exists $w] } {
        catch { $w cell configure $cell -state normal }
        catch { focus $w }
    }
}

# A double click opens or closes the entry under the pointer.
proc ::kez::TreeView::Toggle { w x y } {
    if { [OverTitle $w] } {
        return
    }
    set entry [$w nearest $x $y]
    if { $entry ne "" } {
        $w toggle $entry
    }
}

bind ::kez::TreeView::Menu <Unmap> { ::kez::TreeView::MenuUnmapped %W }

bind KezTreeView <ButtonPress-1> { ::kez::TreeView::Click %W %x %y "" }
bind KezTreeView <Shift-ButtonPress-1> { ::kez::TreeView::Click %W %x %y shift }
bind KezTreeView <Control-ButtonPress-1> {
    ::kez::TreeView::Click %W %x %y control
}
bind KezTreeView <ButtonRelease-1> { ::kez::TreeView::Release %W }
bind KezTreeView <Double-ButtonPress-1> { ::kez::TreeView::Toggle %W %x %y }
bind KezTreeView <KeyPress-Up> { ::kez::TreeView::MoveFocus %W up "" }
bind KezTreeView <KeyPress-Down> { ::kez::TreeView::MoveFocus %W down "" }
bind KezTreeView <Shift-KeyPress-Up> { ::kez::TreeView::MoveFocus %W up shift }
bind KezTreeView <Shift-KeyPress-Down> {
    ::kez::TreeView::MoveFocus %W down shift
}
bind KezTreeView <KeyPress-Left> { %W close focus }
bind KezTreeView <KeyPress-Right> { %W open focus }
bind KezTreeView <KeyPress-Home> { ::kez::TreeView::MoveFocus %W first "" }
bind KezTreeView <KeyPress-End> { ::kez::TreeView::MoveFocus %W end "" }
bind KezTreeView <KeyPress-Prior> { ::kez::TreeView::Page %W -1 }
bind KezTreeView <KeyPress-Next> { ::kez::TreeView::Page %W 1 }
bind KezTreeView <KeyPress-space> { %W toggle focus }
bind KezTreeView <KeyPress-Return> { %W invoke focus }
bind KezTreeView <MouseWheel> { %W yview scroll [expr {-(%D / 120)}] units }
bind KezTreeView <ButtonPress-4> { %W yview scroll -3 units }
bind KezTreeView <ButtonPress-5> { %W yview scroll 3 units }
bind KezTreeView <Shift-ButtonPress-4> { %W xview scroll -3 units }
bind KezTreeView <Shift-ButtonPress-5> { %W xview scroll 3 units }
