# kezComboEntry.tcl --
#
# Class bindings of the combo entry (KezComboEntry) and the text entry
# (KezTextEntry), in the manner of Tk's entry: typing inserts at the
# cursor, the arrow keys move it (Shift extends the selection), the pointer
# selects, Control-z and Control-y undo and redo.  A click on the arrow of
# a combo entry posts its menu; a click on the clear button invokes it.

namespace eval ::kez::ComboEntry {
    # The entry whose menu is posted.
    variable posted ""
}

# Posts the -menu of W below it by the drop-down protocol and follows the
# menu's unmapping, which gives the focus back to the entry.
proc ::kez::ComboEntry::PostMenu { w } {
    variable posted
    if { ![winfo exists $w] || [$w cget -state] ne "normal" } {
        return
    }
    set menu [$w cget -menu]
    $w post
    if { ![winfo exists $w] || $menu eq "" || ![winfo exists $menu] } {
        return
    }
    set tag ::kez::ComboEntry::Menu
    if { [lsearch -exact [bindtags $menu] $tag] < 0 } {
        bindtags $menu [linsert [bindtags $menu] 0 $tag]
    }
    set posted $w
}

proc ::kez::ComboEntry::MenuUnmapped { menu } {
    variable posted
    set w $posted
    set posted ""
    if { $w ne "" && [winfo exists $w] && [winfo parent $menu] eq $w &&
         [winfo ismapped $w] } {
        catch { focus $w }
    }
}

proc ::kez::ComboEntry::Editable { w } {
    return [expr {[$w cget -state] eq "normal" && [$w cget -editable]}]
}

# Removes the selection, if any, and answers whether there was one.
proc ::kez::ComboEntry::DeleteSelection { w } {
    if { [$w selection present] } {
        $w delete sel.first sel.last
        return 1
    }
    return 0
}

proc ::kez::ComboEntry::Insert { w s } {
    if { $s eq "" || ![Editable $w] } {
        return
    }
    DeleteSelection $w
    $w insert insert $s
    $w see insert
}

proc ::kez::ComboEntry::Backspace { w } {
    if { ![DeleteSelection $w] } {
        set i [$w index insert]
        if { $i > 0 } {
            $w delete [expr {$i - 1}]
        }
    }
    $w see insert
}

proc ::kez::ComboEntry::Move { w index extend } {
    if { $extend } {
        if { ![$w selection present] } {
            $w selection from insert
        }
        $w selection to $index
    } else {
        $w selection clear
    }
    $w icursor $index
    $w see insert
}

proc ::kez::ComboEntry::Press { w x y } {
    set part [$w identify $x $y]
    switch -- $part {
        arrow {
            if { [winfo class $w] eq "KezComboEntry" } {
                PostMenu $w
            }
            return
        }
        button {
            $w button invoke
            return
        }
    }
    if { [$w cget -state] eq "normal" } {
        catch { focus $w }
    }
    $w selection clear
    $w icursor @$x
    $w selection from @$x
}

proc ::kez::ComboEntry::Drag { w x } {
    $w selection to @$x
    $w icursor @$x
}

proc ::kez::ComboEntry::SelectWord { w x } {
    set text [$w get]
    set i [$w index @$x]
    set first [tcl_wordBreakBefore $text [expr {$i + 1}]]
    if { $first < 0 } {
        set first 0
    }
    set last [tcl_wordBreakAfter $text $i]
    if { $last < 0 } {
        set last end
    }
    $w selection range $first $last
}

proc ::kez::ComboEntry::Copy { w } {
    if { [$w selection present] } {
        set first [$w index sel.first]
        set last [expr {[$w index sel.last] - 1}]
        # An entry showing other characters (a password) copies what it
        # shows, as its PRIMARY selection does.
        set show [$w cget -show]
        if { $show ne "" } {
            set text [string repeat [string index $show 0] \
                [expr {$last - $first + 1}]]
        } else {
            set text [string range [$w get] $first $last]
        }
        clipboard clear -displayof $w
        clipboard append -displayof $w $text
        return 1
    }
    return 0
}

proc ::kez::ComboEntry::Paste { w } {
    if { [catch { ::tk::GetSelection $w CLIPBOARD } text] } {
        return
    }
    Insert $w $text
}

proc ::kez::ComboEntry::Motion { w x y } {
    switch -- [$w identify $x $y] {
        arrow { $w activate arrow }
        button { $w activate button }
        default { $w activate none }
    }
}

bind ::kez::ComboEntry::Menu <Unmap> {
    ::kez::ComboEntry::MenuUnmapped %W
}

foreach class { KezComboEntry KezTextEntry } {
    bind $class <KeyPress> { ::kez::ComboEntry::Insert %W %A }
    # Keys with modifiers other than Shift insert nothing.
    bind $class <Alt-KeyPress> {# nothing}
    bind $class <Meta-KeyPress> {# nothing}
    bind $class <Control-KeyPress> {# nothing}
    bind $class <KeyPress-Escape> {# nothing}
    bind $class <KeyPress-Return> { %W invoke }
    bind $class <KeyPress-KP_Enter> { %W invoke }
    bind $class <KeyPress-Tab> {# nothing}
    bind $class <KeyPress-BackSpace> { ::kez::ComboEntry::Backspace %W }
    bind $class <KeyPress-Delete> {
        if { ![::kez::ComboEntry::DeleteSelection %W] } {
            %W delete insert
        }
        %W see insert
    }
    bind $class <KeyPress-Left> { ::kez::ComboEntry::Move %W previous 0 }
    bind $class <KeyPress-Right> { ::kez::ComboEntry::Move %W next 0 }
    bind $class <KeyPress-Home> { ::kez::ComboEntry::Move %W 0 0 }
    bind $class <KeyPress-End> { ::kez::ComboEntry::Move %W end 0 }
    bind $class <Shift-KeyPress-Left> { ::kez::ComboEntry::Move %W previous 1 }
    bind $class <Shift-KeyPress-Right> { ::kez::ComboEntry::Move %W next 1 }
    bind $class <Shift-KeyPress-Home> { ::kez::ComboEntry::Move %W 0 1 }
    bind $class <Shift-KeyPress-End> { ::kez::ComboEntry::Move %W end 1 }
    bind $class <Control-KeyPress-z> { %W undo }
    bind $class <Control-KeyPress-y> { %W redo }
    bind $class <Control-KeyPress-a> { %W selection range 0 end }
    bind $class <<Copy>> { ::kez::ComboEntry::Copy %W }
    bind $class <<Cut>> {
        if { [::kez::ComboEntry::Copy %W] } {
            %W delete sel.first sel.last
        }
    }
    bind $class <<Paste>> { ::kez::ComboEntry::Paste %W }
    bind $class <ButtonPress-1> { ::kez::ComboEntry::Press %W %x %y }
    bind $class <B1-Motion> { ::kez::ComboEntry::Drag %W %x }
    bind $class <Double-ButtonPress-1> { ::kez::ComboEntry::SelectWord %W %x }
    bind $class <Shift-ButtonPress-1> { %W selection adjust @%x }
    bind $class <ButtonPress-2> { %W scan mark %x }
    bind $class <B2-Motion> { %W scan dragto %x }
    bind $class <Motion> { ::kez::ComboEntry::Motion %W %x %y }
    bind $class <Leave> { %W activate none }
}
bind KezComboEntry <KeyPress-Down> { ::kez::ComboEntry::PostMenu %W }
unset class
