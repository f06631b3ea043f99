# kezComboTree.tcl --
#
# Class bindings of the drop-down combo tree (KezComboTree): the pointer
# activates the entry and the button under it, a click on a button opens or
# closes its branch, a click on a label picks the entry (its icon and full
# path go into the widget's variables) and closes the drop-down; the arrow
# keys move the active entry or open and close it, Return picks it, Escape
# closes.  A posted combo tree holds a grab, which its unmapping releases.

namespace eval ::kez::ComboTree {
    # For each posted widget: the grab and focus in place before posting.
    variable saved
    array set saved {}
}

# The default icons: a folder, open and closed.
proc ::kez::ComboTree::MakeIcons {} {
    foreach {name lid} { openIcon 1 closeIcon 0 } {
        set img ::kez::ComboTree::$name
        if { [lsearch -exact [image names] $img] >= 0 } {
            continue
        }
        image create picture $img -width 16 -height 13
        $img blank 0x00000000
        $img draw rectangle 1 3 -width 14 -height 9 -color 0xffd9a441 \
            -linewidth 0
        $img draw rectangle 1 3 -width 14 -height 9 -color 0xff8b6914 \
            -linewidth 1
        $img draw rectangle 1 1 -width 6 -height 3 -color 0xff8b6914 \
            -linewidth 0
        if { $lid } {
            $img draw rectangle 3 6 -width 12 -height 6 -color 0xfff5deb3 \
                -linewidth 0
        }
    }
}

proc ::kez::ComboTree::Initialize { w } {
    # Nothing per widget: the class bindings serve every combo tree.
    return
}

# Called after -xscrollbar or -yscrollbar changed: connects the named
# scrollbars with the widget's view.
proc ::kez::ComboTree::ConfigureScrollbars { w } {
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
            [list ::kez::ComboTree::SetScrollbar $sb]
    }
}

# The scroll command: a scrollbar destroyed meanwhile is left alone.
proc ::kez::ComboTree::SetScrollbar { sb args } {
    if { [winfo exists $sb] } {
        $sb set {*}$args
    }
}

proc ::kez::ComboTree::Motion { w x y } {
    if { ![winfo exists $w] } {
        return
    }
    set zone ""
    set id [$w nearest $x $y zone]
    if { $id eq "" } {
        return
    }
    $w activate $id
    if { [winfo exists $w] } {
        if { $zone eq "button" } {
            $w button activate $id
        } else {
            $w button activate ""
        }
    }
}

proc ::kez::ComboTree::Press { w x y X Y } {
    if { ![winfo exists $w] } {
        return
    }
    if { $x < 0 || $y < 0 || $x >= [winfo width $w] ||
         $y >= [winfo height $w] } {
        # Outside: close unless over the poster that has just opened it.
        if { ![$w overbutton $X $Y] } {
            $w unpost
        }
        return
    }
    set zone ""
    set id [$w nearest $x $y zone]
    if { $id eq "" } {
        return
    }
    if { $zone eq "button" } {
        $w toggle $id
    } elseif { $zone ne "" } {
        Invoke $w $id
    }
}

proc ::kez::ComboTree::Invoke { w index } {
    if { ![winfo exists $w] } {
        return
    }
    set id [$w index $index]
    if { $id < 0 } {
        return
    }
    $w unpost
    if { [winfo exists $w] } {
        $w invoke $id
    }
}

proc ::kez::ComboTree::Step { w where } {
    if { ![winfo exists $w] } {
        return
    }
    if { [$w index active] < 0 } {
        set where top
    }
    set id [$w index $where]
    if { $id >= 0 } {
        $w activate $id
        $w see $id
    }
}

proc ::kez::ComboTree::Mapped { w } {
    variable saved
    # A binding of the widget's own may have destroyed it.
    if { ![winfo exists $w] } {
        return
    }
    set saved($w) [list [grab current $w] [focus]]
    catch { grab set $w }
    focus $w
}

proc ::kez::ComboTree::Unmapped { w } {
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

::kez::ComboTree::MakeIcons

bind KezComboTree <Destroy> { unset -nocomplain ::kez::ComboTree::saved(%W) }
bind KezComboTree <Map> { ::kez::ComboTree::Mapped %W }
bind KezComboTree <Unmap> { ::kez::ComboTree::Unmapped %W }
bind KezComboTree <Motion> { ::kez::ComboTree::Motion %W %x %y }
bind KezComboTree <ButtonPress-1> { ::kez::ComboTree::Press %W %x %y %X %Y }
bind KezComboTree <KeyPress-Down> { ::kez::ComboTree::Step %W down }
bind KezComboTree <KeyPress-Up> { ::kez::ComboTree::Step %W up }
bind KezComboTree <KeyPress-Right> {
    if { [%W index active] >= 0 } { %W open active }
}
bind KezComboTree <KeyPress-Left> {
    if { [%W index active] >= 0 } { %W close active }
}
bind KezComboTree <KeyPress-Return> { ::kez::ComboTree::Invoke %W active }
bind KezComboTree <KeyPress-Escape> { %W unpost }
