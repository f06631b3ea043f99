# kezComboMenu.tcl --
#
# Class bindings of the drop-down combo menu (KezComboMenu): the pointer
# activates the item under it and opens its cascade, a release over an item
# invokes it and closes the menu (and the chain of menus it was cascaded
# from), the keys move the active item, invoke it or close the menu.  A
# posted menu holds a grab, which its unmapping releases.  Everything goes
# through the widget command, so that a script run by an item that destroys
# the menu stops here cleanly.

namespace eval ::kez::ComboMenu {
    # For each posted menu: the grab and focus in place before it was
    # posted, and the menu it was cascaded from (the one holding the grab).
    variable saved
    variable parent
    array set saved {}
    array set parent {}
}

proc ::kez::ComboMenu::Exists { w } {
    expr { [winfo exists $w] && [winfo ismapped $w] }
}

# Opens the cascade of ITEM (closing another one), or none when ITEM is not
# a cascade.
proc ::kez::ComboMenu::PostCascade { w item } {
    if { ![winfo exists $w] } {
        return
    }
    $w postcascade $item
}

# Called by the menu after -xscrollbar or -yscrollbar changed: shows the
# named scrollbars and connects their commands with the menu's view.
proc ::kez::ComboMenu::ConfigureScrollbars { w } {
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
        $w configure -${axis}scrollcommand [list $sb set]
    }
}

# The first menu of the chain of cascades that W belongs to.
proc ::kez::ComboMenu::Root { w } {
    variable parent
    set seen [list $w]
    while { [info exists parent($w)] && [winfo exists $parent($w)] &&
            [lsearch -exact $seen $parent($w)] < 0 } {
        set w $parent($w)
        lappend seen $w
    }
    return $w
}

# The chain of cascades that W belongs to: from its first menu, every combo
# menu whose posted cascade is the next one.
proc ::kez::ComboMenu::Chain { w } {
    set w [Root $w]
    set chain [list $w]
    set next [$w postcascade]
    while { $next ne "" && [winfo exists $next] &&
            [winfo class $next] eq "KezComboMenu" &&
            [lsearch -exact $chain $next] < 0 } {
        lappend chain $next
        set next [$next postcascade]
    }
    return $chain
}

# The menu of the chain under the screen position, or "".
proc ::kez::ComboMenu::MenuAt { w x y } {
    set under [winfo containing $x $y]
    while { $under ne "" && [winfo class $under] ne "KezComboMenu" } {
        set under [winfo parent $under]
    }
    if { $under ne "" && [lsearch -exact [Chain $w] $under] >= 0 } {
        return $under
    }
    return ""
}

proc ::kez::ComboMenu::Motion { w x y } {
    set m [MenuAt $w $x $y]
    if { $m eq "" } {
        return
    }
    $m activate @$x,$y
    if { ![winfo exists $m] } {
        return
    }
    if { [$m type active] eq "cascade" } {
        PostCascade $m active
    } elseif { [$m index active] >= 0 } {
        PostCascade $m none
    }
}

# Closes W with its cascades and the menus it was cascaded from.
proc ::kez::ComboMenu::UnpostAll { w } {
    if { [winfo exists $w] } {
        set root [Root $w]
        $root unpost
        if { [winfo exists $w] && [winfo ismapped $w] } {
            $w unpost
        }
    }
}

proc ::kez::ComboMenu::Release { w x y } {
    set m [MenuAt $w $x $y]
    if { $m eq "" } {
        # Still over the poster that has just opened it: stay posted.
        if { [winfo exists $w] && ![$w overbutton $x $y] } {
            UnpostAll $w
        }
        return
    }
    $m activate @$x,$y
    if { ![winfo exists $m] } {
        return
    }
    set type [$m type active]
    if { $type eq "" || $type eq "cascade" || $type eq "separator" } {
        return
    }
    Invoke $m
}

proc ::kez::ComboMenu::Press { w x y } {
    if { [MenuAt $w $x $y] eq "" && [winfo exists $w] &&
         ![$w overbutton $x $y] } {
        UnpostAll $w
    }
}

proc ::kez::ComboMenu::Invoke { w } {
    set index [$w index active]
    if { $index < 0 } {
        return
    }
    UnpostAll $w
    if { [winfo exists $w] } {
        $w invoke $index
    }
}

proc ::kez::ComboMenu::Step { w direction } {
    set index [$w $direction active]
    if { [$w index active] < 0 } {
        set index [$w index first]
    }
    if { $index >= 0 } {
        $w activate $index
        $w see $index
    }
}

proc ::kez::ComboMenu::Jump { w where } {
    set index [$w index $where]
    if { $index >= 0 } {
        $w activate $index
        $w see $index
    }
}

proc ::kez::ComboMenu::Mapped { w } {
    variable saved
    variable parent
    # A binding of the menu's own may have destroyed it.
    if { ![winfo exists $w] || [winfo toplevel $w] ne $w } {
        return
    }
    set grab [grab current $w]
    set saved($w) [list $grab [focus]]
    unset -nocomplain parent($w)
    if { $grab ne "" && $grab ne $w && [winfo exists $grab] &&
         [winfo class $grab] eq "KezComboMenu" } {
        set parent($w) $grab
    }
    catch { grab set $w }
    focus $w
}

proc ::kez::ComboMenu::Unmapped { w } {
    variable saved
    variable parent
    # An earlier binding of the unmapping may have destroyed the menu (its
    # grab went with it).
    if { ![winfo exists $w] } {
        unset -nocomplain saved($w) parent($w)
        return
    }
    if { [grab current $w] eq $w } {
        grab release $w
    }
    unset -nocomplain parent($w)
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

bind KezComboMenu <Destroy> {
    unset -nocomplain ::kez::ComboMenu::saved(%W) ::kez::ComboMenu::parent(%W)
}
bind KezComboMenu <Map> { ::kez::ComboMenu::Mapped %W }
bind KezComboMenu <Unmap> { ::kez::ComboMenu::Unmapped %W }
bind KezComboMenu <Motion> { ::kez::ComboMenu::Motion %W %X %Y }
bind KezComboMenu <ButtonPress-1> { ::kez::ComboMenu::Press %W %X %Y }
bind KezComboMenu <ButtonRelease-1> { ::kez::ComboMenu::Release %W %X %Y }
bind KezComboMenu <KeyPress-Down> { ::kez::ComboMenu::Step %W next }
bind KezComboMenu <KeyPress-Up> { ::kez::ComboMenu::Step %W previous }
bind KezComboMenu <KeyPress-Home> { ::kez::ComboMenu::Jump %W first }
bind KezComboMenu <KeyPress-End> { ::kez::ComboMenu::Jump %W end }
bind KezComboMenu <KeyPress-Return> { ::kez::ComboMenu::Invoke %W }
bind KezComboMenu <KeyPress-Escape> { ::kez::ComboMenu::UnpostAll %W }
bind KezComboMenu <KeyPress-Right> {
    if { [%W type active] eq "cascade" } {
        ::kez::ComboMenu::PostCascade %W active
    }
}
