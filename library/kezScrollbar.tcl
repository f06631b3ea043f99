# kezScrollbar.tcl --
#
# Class bindings of the classic scroll bar of ::kez::tk (KezTkScrollbar):
# the element under the pointer is active; button 1 on an arrow scrolls by
# units and on the trough by pages, repeating while it is held (after
# -repeatdelay, then every -repeatinterval milliseconds); dragging the
# slider moves the view, at once or, with -jump, when the button is let go.
# The scroll bar's options are read through cget on every use, and the
# view is moved by evaluating -command with the words of the scroll
# protocol ("scroll N units", "scroll N pages", "moveto FRACTION"), or with
# a first unit for a scroll bar set in the old four-number form.

namespace eval ::kez::TkScrollbar {
    # The state of the press in progress: the scroll bar, the element
    # pressed, the pointer and slider position at the press, the repeat
    # timer and the fraction a -jump drag will move to.
    variable press
    array set press {window {} element {} x 0 y 0 start 0 after {} target {}}
}

proc ::kez::TkScrollbar::Activate { w x y } {
    if { [winfo exists $w] } {
        $w activate [$w identify $x $y]
    }
}

# Moves the view by COUNT of UNITS ("units" or "pages").
proc ::kez::TkScrollbar::ScrollBy { w count units } {
    set cmd [$w cget -command]
    if { $cmd eq "" } {
        return
    }
    set view [$w get]
    if { [llength $view] == 2 } {
        uplevel #0 $cmd [list scroll $count $units]
        return
    }
    lassign $view total window first last
    if { $units eq "pages" } {
        set step [expr { max($window - 1, 1) }]
    } else {
        set step 1
    }
    uplevel #0 $cmd [expr { $first + $count * $step }]
}

# Moves the view so that FRACTION is at its start.
proc ::kez::TkScrollbar::MoveTo { w fraction } {
    set cmd [$w cget -command]
    if { $cmd eq "" } {
        return
    }
    set view [$w get]
    if { [llength $view] == 2 } {
        uplevel #0 $cmd [list moveto $fraction]
    } else {
        set total [lindex $view 0]
        uplevel #0 $cmd [expr { round($fraction * $total) }]
    }
}

# Scrolls once for the pressed element, then again after the repeat delay.
proc ::kez::TkScrollbar::Repeat { w delayOption } {
    variable press
    set press(after) {}
    if { ![winfo exists $w] || $press(window) ne $w } {
        return
    }
    switch -- $press(element) {
        arrow1  { ScrollBy $w -1 units }
        arrow2  { ScrollBy $w 1 units }
        trough1 { ScrollBy $w -1 pages }
        trough2 { ScrollBy $w 1 pages }
        default { return }
    }
    if { ![winfo exists $w] } {
        return
    }
    set delay [$w cget $delayOption]
    if { $delay > 0 } {
        set press(after) [after $delay \
            [list ::kez::TkScrollbar::Repeat $w -repeatinterval]]
    }
}

proc ::kez::TkScrollbar::ScrollButtonDown { w x y } {
    variable press
    set element [$w identify $x $y]
    array set press [list window $w element $element x $x y $y target {}]
    $w select $element
    if { $element eq "slider" } {
        set press(start) [lindex [$w get] 0]
        if { [llength [$w get]] == 4 } {
            lassign [$w get] total window first
            set press(start) [expr { $total > 0 ? double($first) / $total : 0.0 }]
        }
        return
    }
    Repeat $w -repeatdelay
}

proc ::kez::TkScrollbar::Drag { w x y } {
    variable press
    if { $press(window) ne $w || $press(element) ne "slider" } {
        return
    }
    set delta [$w delta [expr { $x - $press(x) }] [expr { $y - $press(y) }]]
    set fraction [expr { min(max($press(start) + $delta, 0.0), 1.0) }]
    if { [$w cget -jump] } {
        set press(target) $fraction
    } else {
        MoveTo $w $fraction
    }
}

proc ::kez::TkScrollbar::ScrollButtonUp { w x y } {
    variable press
    if { $press(after) ne "" } {
        after cancel $press(after)
        set press(after) {}
    }
    if { $press(window) ne $w } {
        return
    }
    set target $press(target)
    array set press {window {} element {} target {}}
    if { ![winfo exists $w] } {
        return
    }
    $w select {}
    if { $target ne "" } {
        MoveTo $w $target
    }
    if { [winfo exists $w] } {
        Activate $w $x $y
    }
}

bind KezTkScrollbar <Enter> { ::kez::TkScrollbar::Activate %W %x %y }
bind KezTkScrollbar <Motion> { ::kez::TkScrollbar::Activate %W %x %y }
bind KezTkScrollbar <Leave> { if {[winfo exists %W]} { %W activate {} } }
bind KezTkScrollbar <ButtonPress-1> { ::kez::TkScrollbar::ScrollButtonDown %W %x %y }
bind KezTkScrollbar <B1-Motion> { ::kez::TkScrollbar::Drag %W %x %y }
bind KezTkScrollbar <ButtonRelease-1> { ::kez::TkScrollbar::ScrollButtonUp %W %x %y }
