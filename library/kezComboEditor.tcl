# kezComboEditor.tcl --
#
# Class bindings of the combo editor (KezComboEditor), in the manner of
# Tk's text: typing inserts at the cursor (Return a newline), the arrow
# keys, Home, End, Prior and Next move it (Shift extends the selection),
# the pointer places it and selects (double-click a word, triple-click a
# line), Control-z and Control-y undo and redo, Control-Return invokes the
# editor and closes it, Escape closes it.  A posted editor holds a grab and
# the focus, which its unmapping gives back; a click outside closes it.

namespace eval ::kez::ComboEditor {
    # For each posted editor: the grab and focus in place before posting.
    variable saved
    array set saved {}
}

# Called after -xscrollbar or -yscrollbar changed: connects the named
# scrollbars with the editor's view.
proc ::kez::ComboEditor::ConfigureScrollbars { w } {
    if { ![winfo exists $w] } {
        return
    }
    foreach {axis orient} { x horizontal y vertical } {
        set sb [$w cget -${axis}scrollbar]
        if { $sb eq "" || ![winfo exists $sb] } {
            continue
        }
        catch { $sb configure -orient $orient }
        $sb configure -command [list $w ${axis}view]
        $w configure -${axis}scrollcommand \
            [list ::kez::ComboEditor::SetScrollbar $sb]
    }
}

# The scroll command: a scrollbar destroyed meanwhile is left alone.
proc ::kez::ComboEditor::SetScrollbar { sb args } {
    if { [winfo exists $sb] } {
        $sb set {*}$args
    }
}

proc ::kez::ComboEditor::Editable { w } {
    return [expr { ![$w cget -readonly] }]
}

# Removes the selection, if any, and answers whether there was one.
proc ::kez::ComboEditor::DeleteSelection { w } {
    if { [$w selection present] } {
        $w delete sel.first sel.last
        return 1
    }
    return 0
}

proc ::kez::ComboEditor::Insert { w s } {
    if { $s eq "" || ![Editable $w] } {
        return
    }
    DeleteSelection $w
    $w insert insert $s
    $w see insert
}

proc ::kez::ComboEditor::Backspace { w } {
    if { ![Editable $w] } {
        return
    }
    if { ![DeleteSelection $w] } {
        set i [$w index insert]
        if { $i > 0 } {
            $w delete [expr { $i - 1 }]
        }
    }
    $w see insert
}

proc ::kez::ComboEditor::Delete { w } {
    if { [Editable $w] && ![DeleteSelection $w] } {
        $w delete insert
    }
    $w see insert
}

# Moves the cursor to INDEX; with EXTEND the selection follows it from
# where the cursor was.
proc ::kez::ComboEditor::Move { w index extend } {
    set to [$w index $index]
    if { $extend } {
        if { ![$w selection present] } {
            $w selection from insert
        }
        $w selection to $to
    } else {
        $w selection clear
    }
    $w icursor $to
    $w see insert
}

# Moves the cursor by about a view's height of lines.
proc ::kez::ComboEditor::Page { w dir extend } {
    set lines [expr { max(1, ([winfo height $w] - 10) /
                      max(1, [font metrics [$w cget -font] -linespace])) }]
    set pos [$w index insert]
    for {set i 0} {$i < $lines} {incr i} {
        $w icursor [expr { $dir > 0 ? "down" : "up" }]
    }
    set to [$w index insert]
    $w icursor $pos
    Move $w $to $extend
}

# The index under the point; below the last line, the end.
proc ::kez::ComboEditor::PointIndex { w x y } {
    set i [$w index @$x,$y]
    if { $i < 0 } {
        set i [$w index end]
    }
    return $i
}

proc ::kez::ComboEditor::Press { w x y X Y } {
    if { $x < 0 || $y < 0 || $x >= [winfo width $w] ||
         $y >= [winfo height $w] } {
        $w unpost
        return
    }
    catch { focus $w }
    set i [PointIndex $w $x $y]
    $w selection clear
    $w icursor $i
    $w selection from $i
}

proc ::kez::ComboEditor::Drag { w x y } {
    set i [PointIndex $w $x $y]
    $w selection to $i
    $w icursor $i
    $w see insert
}

proc ::kez::ComboEditor::SelectWord { w x y } {
    $w icursor [PointIndex $w $x $y]
    set first [$w index word.start]
    set last [$w index word.end]
    $w selection range $first $last
    $w icursor $last
}

proc ::kez::ComboEditor::SelectLine { w x y } {
    $w icursor [PointIndex $w $x $y]
    set first [$w index line.start]
    set last [$w index line.end]
    $w selection range $first $last
    $w icursor $last
}

proc ::kez::ComboEditor::Copy { w } {
    if { [$w selection present] } {
        set text [$w get [$w index sel.first] [$w index sel.last]]
        clipboard clear -displayof $w
        clipboard append -displayof $w $text
        return 1
    }
    return 0
}

proc ::kez::ComboEditor::Paste { w } {
    if { [catch { ::tk::GetSelection $w CLIPBOARD } text] } {
        return
    }
    Insert $w $text
}

# Control-Return: the text goes to -command, then the editor closes.
proc ::kez::ComboEditor::Invoke { w } {
    $w invoke
    if { [winfo exists $w] } {
        $w unpost
    }
}

proc ::kez::ComboEditor::Mapped { w } {
    variable saved
    # A binding of the editor's own may have destroyed it.
    if { ![winfo exists $w] } {
        return
    }
    set saved($w) [list [grab current $w] [focus]]
    catch { grab set $w }
    catch { focus $w }
}

proc ::kez::ComboEditor::Unmapped { w } {
    variable saved
    if { [grab current $w] eq $w } {
        grab release $w
    }
    if { ![info exists saved($w)] } {
        return
    }
    lassign $saved($w) grab focus
    unset saved($w)
    if { $grab ne "" && [winfo exists $grab] && [winfo ismapped $grab] } {
        catch { grab set $grab }
    }
    if { $focus ne "" && [winfo exists $focus] } {
        catch { focus $focus }
    }
}

bind KezComboEditor <Destroy> {
    unset -nocomplain ::kez::ComboEditor::saved(%W)
}
bind KezComboEditor <Map> { ::kez::ComboEditor::Mapped %W }
bind KezComboEditor <Unmap> { ::kez::ComboEditor::Unmapped %W }
bind KezComboEditor <KeyPress> { ::kez::ComboEditor::Insert %W %A }
# Keys with modifiers other than Shift insert nothing.
bind KezComboEditor <Alt-KeyPress> {# nothing}
bind KezComboEditor <Meta-KeyPress> {# nothing}
bind KezComboEditor <Control-KeyPress> {# nothing}
bind KezComboEditor <KeyPress-Tab> { ::kez::ComboEditor::Insert %W \t }
bind KezComboEditor <KeyPress-Return> { ::kez::ComboEditor::Insert %W \n }
bind KezComboEditor <KeyPress-KP_Enter> { ::kez::ComboEditor::Insert %W \n }
bind KezComboEditor <Control-KeyPress-Return> {
    ::kez::ComboEditor::Invoke %W
}
bind KezComboEditor <KeyPress-Escape> { %W unpost }
bind KezComboEditor <KeyPress-BackSpace> { ::kez::ComboEditor::Backspace %W }
bind KezComboEditor <KeyPress-Delete> { ::kez::ComboEditor::Delete %W }
foreach {key index} {
    Left previous Right next Up up Down down Home line.start End line.end
} {
    bind KezComboEditor <KeyPress-$key> \
        [list ::kez::ComboEditor::Move %W $index 0]
    bind KezComboEditor <Shift-KeyPress-$key> \
        [list ::kez::ComboEditor::Move %W $index 1]
}
bind KezComboEditor <Control-KeyPress-Home> { ::kez::ComboEditor::Move %W 0 0 }
bind KezComboEditor <Control-KeyPress-End> {
    ::kez::ComboEditor::Move %W end 0
}
bind KezComboEditor <KeyPress-Prior> { ::kez::ComboEditor::Page %W -1 0 }
bind KezComboEditor <KeyPress-Next> { ::kez::ComboEditor::Page %W 1 0 }
bind KezComboEditor <Shift-KeyPress-Prior> { ::kez::ComboEditor::Page %W -1 1 }
bind KezComboEditor <Shift-KeyPress-Next> { ::kez::ComboEditor::Page %W 1 1 }
bind KezComboEditor <Control-KeyPress-z> { %W undo; %W see insert }
bind KezComboEditor <Control-KeyPress-y> { %W redo; %W see insert }
bind KezComboEditor <Control-KeyPress-a> { %W selection range 0 end }
bind KezComboEditor <<Copy>> { ::kez::ComboEditor::Copy %W }
bind KezComboEditor <<Cut>> {
    if { [::kez::ComboEditor::Editable %W] && [::kez::ComboEditor::Copy %W] } {
        %W delete sel.first sel.last
    }
}
bind KezComboEditor <<Paste>> { ::kez::ComboEditor::Paste %W }
bind KezComboEditor <ButtonPress-1> {
    ::kez::ComboEditor::Press %W %x %y %X %Y
}
bind KezComboEditor <B1-Motion> { ::kez::ComboEditor::Drag %W %x %y }
bind KezComboEditor <Double-ButtonPress-1> {
    ::kez::ComboEditor::SelectWord %W %x %y
}
bind KezComboEditor <Triple-ButtonPress-1> {
    ::kez::ComboEditor::SelectLine %W %x %y
}
bind KezComboEditor <Shift-ButtonPress-1> {
    %W selection adjust [::kez::ComboEditor::PointIndex %W %x %y]
}
bind KezComboEditor <ButtonPress-2> { %W scan mark %x }
bind KezComboEditor <B2-Motion> { %W scan dragto %x }
bind KezComboEditor <MouseWheel> {
    %W yview scroll [expr { %D > 0 ? -3 : 3 }] units
}
bind KezComboEditor <ButtonPress-4> { %W yview scroll -3 units }
bind KezComboEditor <ButtonPress-5> { %W yview scroll 3 units }
unset key index
