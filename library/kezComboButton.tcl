# kezComboButton.tcl --
#
# Class bindings of the combo button (KezComboButton): a press of button 1
# posts its menu by the drop-down protocol (the menu's own "post"), Escape
# closes it, and the pointer makes the button active while it is over it.
# When the posted menu is unmapped, the focus goes back to the button.

namespace eval ::kez::ComboButton {
    # The button whose menu is posted, and the focus before it was.
    variable posted ""
}

# Posts the menu of W and follows its unmapping.
proc ::kez::ComboButton::Post { w } {
    variable posted
    if { ![winfo exists $w] || [$w cget -state] eq "disabled" } {
        return
    }
    set menu [$w cget -menu]
    $w post
    if { ![winfo exists $w] || $menu eq "" || ![winfo exists $menu] } {
        return
    }
    set tag ::kez::ComboButton::Menu
    if { [lsearch -exact [bindtags $menu] $tag] < 0 } {
        bindtags $menu [linsert [bindtags $menu] 0 $tag]
    }
    set posted $w
}

proc ::kez::ComboButton::MenuUnmapped { menu } {
    variable posted
    set w $posted
    set posted ""
    if { $w ne "" && [winfo exists $w] && [winfo parent $menu] eq $w &&
         [winfo ismapped $w] } {
        catch { focus $w }
    }
}

proc ::kez::ComboButton::Unpost { w } {
    if { [winfo exists $w] } {
        $w unpost
    }
}

bind ::kez::ComboButton::Menu <Unmap> {
    ::kez::ComboButton::MenuUnmapped %W
}
bind KezComboButton <Enter> { %W activate }
bind KezComboButton <Leave> { %W deactivate }
bind KezComboButton <ButtonPress-1> { ::kez::ComboButton::Post %W }
bind KezComboButton <KeyPress-space> { ::kez::ComboButton::Post %W }
bind KezComboButton <KeyPress-Down> { ::kez::ComboButton::Post %W }
bind KezComboButton <KeyPress-Escape> { ::kez::ComboButton::Unpost %W }
