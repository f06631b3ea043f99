# kezPushButton.tcl --
#
# Class bindings of the classic buttons of ::kez::tk (KezTkButton,
# KezTkPushbutton, KezTkCheckbutton, KezTkRadiobutton): the pointer makes a
# button active while it is over it, a press and release over the same
# button invokes it, and the space bar invokes the button with the focus.
# Everything is done through the widget command, so that a script that
# destroys the button from its -command stops here cleanly.

namespace eval ::kez::Button {
    # The button the pointer is over, and the one pressed with button 1.
    variable window ""
    variable pressed ""
    # The relief a pressed KezTkButton had before it was pressed.
    variable relief ""
}

proc ::kez::Button::Enabled { w } {
    expr { [winfo exists $w] && [$w cget -state] ne "disabled" }
}

proc ::kez::Button::Enter { w } {
    variable window
    variable pressed
    if { [Enabled $w] } {
        $w configure -state active
        if { $pressed eq $w && [winfo class $w] eq "KezTkButton" } {
            $w configure -relief sunken
        }
    }
    set window $w
}

proc ::kez::Button::Leave { w } {
    variable window
    variable pressed
    variable relief
    if { [Enabled $w] } {
        $w configure -state normal
    }
    if { $pressed eq $w && [winfo exists $w] &&
         [winfo class $w] eq "KezTkButton" } {
        $w configure -relief $relief
    }
    set window ""
}

proc ::kez::Button::Down { w } {
    variable pressed
    variable relief
    if { ![Enabled $w] } {
        return
    }
    set pressed $w
    if { [winfo class $w] eq "KezTkButton" } {
        set relief [$w cget -relief]
        $w configure -relief sunken
    }
}

# Invokes the button when the release ends a press over it.
proc ::kez::Button::Up { w } {
    variable window
    variable pressed
    variable relief
    if { $pressed ne $w } {
        return
    }
    set pressed ""
    if { ![winfo exists $w] } {
        return
    }
    if { [winfo class $w] eq "KezTkButton" } {
        $w configure -relief $relief
    }
    if { $window eq $w && [Enabled $w] } {
        uplevel #0 [list $w invoke]
    }
}

proc ::kez::Button::Invoke { w } {
    if { [Enabled $w] } {
        uplevel #0 [list $w invoke]
    }
}

foreach class {KezTkButton KezTkPushbutton KezTkCheckbutton KezTkRadiobutton} {
    bind $class <Enter> { ::kez::Button::Enter %W }
    bind $class <Leave> { ::kez::Button::Leave %W }
    bind $class <ButtonPress-1> { ::kez::Button::Down %W }
    bind $class <ButtonRelease-1> { ::kez::Button::Up %W }
    bind $class <space> { ::kez::Button::Invoke %W }
}
unset class
