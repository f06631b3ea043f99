# kezComboView.tcl --
#
# Class bindings of the embedded combo view (KezComboView): the same
# navigation as the drop-down combo menu (the pointer activates, a click
# invokes, the keys move and invoke), without a grab.  The view uses the
# combo menu's scrollbar procedure too, so that file is loaded first.

if { [info commands ::kez::ComboMenu::PostCascade] eq "" &&
     [info exists ::kez_library] } {
    source [file join $::kez_library kezComboMenu.tcl]
}

namespace eval ::kez::ComboView {}

# Opens the cascade of ITEM of the view W (the menu the item names).
proc ::kez::ComboView::PostMenu { w item } {
    if { ![winfo exists $w] } {
        return
    }
    $w postcascade $item
}

proc ::kez::ComboView::Invoke { w } {
    if { [$w index active] >= 0 } {
        $w invoke active
    }
}

bind KezComboView <Enter> { focus %W }
bind KezComboView <Motion> { %W activate @%X,%Y }
bind KezComboView <Leave> { %W deactivate }
bind KezComboView <ButtonRelease-1> {
    %W activate @%X,%Y
    if { [winfo exists %W] } {
        if { [%W type active] eq "cascade" } {
            ::kez::ComboView::PostMenu %W active
        } else {
            ::kez::ComboView::Invoke %W
        }
    }
}
bind KezComboView <KeyPress-Down> { ::kez::ComboMenu::Step %W next }
bind KezComboView <KeyPress-Up> { ::kez::ComboMenu::Step %W previous }
bind KezComboView <KeyPress-Home> { ::kez::ComboMenu::Jump %W first }
bind KezComboView <KeyPress-End> { ::kez::ComboMenu::Jump %W end }
bind KezComboView <KeyPress-Return> { ::kez::ComboView::Invoke %W }
bind KezComboView <KeyPress-space> { ::kez::ComboView::Invoke %W }
