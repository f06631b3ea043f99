# kezListView.tcl --
#
#	Class bindings of the list view (KezListView).  A click selects an
#	item and gives it the focus; with the "multiple" select mode Shift
#	extends the selection from its anchor and Control toggles one item.
#	Dragging out of the window scrolls it.  The arrow keys move the focus
#	item in the current layout, Home and End go to the first and last
#	item, the page keys move by a page, Return invokes the focus item and
#	the wheel scrolls.

namespace eval ::kez::ListView {
    # The pending autoscroll step of each widget.
    variable afterId
    array set afterId {}
}

# The view that scrolls along the list in the widget's layout.
proc ::kez::ListView::MainView { w } {
    if { [$w cget -layoutmode] eq "columns" } {
        return xview
    }
    return yview
}

# Selects the item at (X, Y): MODE is "set", "extend" (Shift) or "toggle"
# (Control); the last two need the "multiple" select mode.
proc ::kez::ListView::Click { w x y mode } {
    if { ![winfo exists $w] } {
        return
    }
    if { [$w cget -takefocus] ne "" } {
        focus $w
    }
    set item [$w index @$x,$y]
    if { $item < 0 } {
        return
    }
    Select $w @$x,$y $mode
}

proc ::kez::ListView::Select { w name mode } {
    if { [$w cget -selectmode] ne "multiple" } {
        set mode set
    }
    if { $mode eq "extend" && [$w selection anchor] < 0 } {
        set mode set
    }
    $w focus $name
    switch -- $mode {
        extend {
            $w selection mark focus
        }
        toggle {
            $w selection toggle focus
            $w selection anchor focus
        }
        default {
            $w selection clearall
            $w selection set focus
            $w selection anchor focus
        }
    }
    if { [winfo exists $w] } {
        $w see focus
    }
}

# Dragging with the button down extends the selection; outside the window
# the view scrolls by steps until the pointer comes back.
proc ::kez::ListView::Drag { w x y } {
    if { ![winfo exists $w] } {
        return
    }
    if { [$w cget -selectmode] eq "multiple" && [$w index @$x,$y] >= 0 } {
        $w selection mark @$x,$y
    }
    AutoScroll $w $x $y
}

proc ::kez::ListView::AutoScroll { w x y } {
    variable afterId
    CancelScroll $w
    if { ![winfo exists $w] } {
        return
    }
    set dx 0
    set dy 0
    if { $x < 0 } {
        set dx -1
    } elseif { $x >= [winfo width $w] } {
        set dx 1
    }
    if { $y < 0 } {
        set dy -1
    } elseif { $y >= [winfo height $w] } {
        set dy 1
    }
    if { $dx == 0 && $dy == 0 } {
        return
    }
    if { $dx != 0 } {
        $w xview scroll $dx units
    }
    if { $dy != 0 } {
        $w yview scroll $dy units
    }
    set afterId($w) [after 50 [list ::kez::ListView::AutoScroll $w $x $y]]
}

proc ::kez::ListView::CancelScroll { w } {
    variable afterId
    if { [info exists afterId($w)] } {
        after cancel $afterId($w)
        unset afterId($w)
    }
}

# The number of items on one line of the layout: a column of "columns",
# a row of "rows" and "icons"; 1 for "row".  Lines share their x (columns)
# or y (rows) position, which grows along the list.
proc ::kez::ListView::LineLength { w } {
    set mode [$w cget -layoutmode]
    set n [$w size]
    if { $mode eq "row" || $n == 0 } {
        return 1
    }
    set op [expr { $mode eq "columns" ? "xposition" : "yposition" }]
    set first [$w $op 0]
    set lo 0
    set hi [expr { $n - 1 }]
    if { [$w $op $hi] == $first } {
        return $n
    }
    # The last position with the first line's coordinate.
    while { $hi - $lo > 1 } {
        set mid [expr { ($lo + $hi) / 2 }]
        if { [$w $op $mid] == $first } {
            set lo $mid
        } else {
            set hi $mid
        }
    }
    return [expr { $lo + 1 }]
}

# Moves the focus item COUNT items on (negative: back) and selects it.
proc ::kez::ListView::Step { w count mode } {
    if { ![winfo exists $w] || [$w size] == 0 } {
        return
    }
    if { [$w index focus] < 0 } {
        $w focus first
    } else {
        set where [expr { $count < 0 ? "previous" : "next" }]
        for { set i 0 } { $i < abs($count) } { incr i } {
            $w focus $where
        }
    }
    Select $w focus $mode
}

# An arrow key: DIR is left, right, up or down.
proc ::kez::ListView::Arrow { w dir mode } {
    if { ![winfo exists $w] } {
        return
    }
    set line [LineLength $w]
    set across [expr { [$w cget -layoutmode] eq "columns" }]
    switch -- $dir {
        up    { set n [expr { $across ? -1 : -$line }] }
        down  { set n [expr { $across ? 1 : $line }] }
        left  { set n [expr { $across ? -$line : -1 }] }
        right { set n [expr { $across ? $line : 1 }] }
    }
    if { [$w cget -layoutmode] eq "row" } {
        set n [expr { $n < 0 ? -1 : 1 }]
    }
    Step $w $n $mode
}

proc ::kez::ListView::Jump { w where mode } {
    if { ![winfo exists $w] || [$w size] == 0 } {
        return
    }
    $w focus $where
    Select $w focus $mode
}

# A page key: the view moves by a page and the focus goes to the item at
# its top-left corner.
proc ::kez::ListView::Page { w count } {
    if { ![winfo exists $w] } {
        return
    }
    $w [MainView $w] scroll $count pages
    update idletasks
    if { ![winfo exists $w] } {
        return
    }
    set inset [expr { [$w cget -borderwidth] + [$w cget -highlightthickness] }]
    if { [$w index @$inset,$inset] >= 0 } {
        Select $w @$inset,$inset set
    }
}

proc ::kez::ListView::Wheel { w delta } {
    if { [winfo exists $w] } {
        $w [MainView $w] scroll $delta units
    }
}

bind KezListView <ButtonPress-1> { ::kez::ListView::Click %W %x %y set }
bind KezListView <Shift-ButtonPress-1> {
    ::kez::ListView::Click %W %x %y extend
}
bind KezListView <Control-ButtonPress-1> {
    ::kez::ListView::Click %W %x %y toggle
}
bind KezListView <B1-Motion> { ::kez::ListView::Drag %W %x %y }
bind KezListView <ButtonRelease-1> { ::kez::ListView::CancelScroll %W }
bind KezListView <Double-ButtonPress-1> {
    if { [%W index @%x,%y] >= 0 } {
        %W invoke @%x,%y
    }
}
bind KezListView <Motion> { %W activate @%x,%y }
bind KezListView <Leave> { %W deactivate }
bind KezListView <Destroy> { ::kez::ListView::CancelScroll %W }
apply {{} {
    foreach {key dir} {Up up Down down Left left Right right} {
        bind KezListView <KeyPress-$key> \
            [list ::kez::ListView::Arrow %W $dir set]
        bind KezListView <Shift-KeyPress-$key> \
            [list ::kez::ListView::Arrow %W $dir extend]
    }
}}
bind KezListView <KeyPress-Home> { ::kez::ListView::Jump %W first set }
bind KezListView <KeyPress-End> { ::kez::ListView::Jump %W last set }
bind KezListView <Shift-KeyPress-Home> {
    ::kez::ListView::Jump %W first extend
}
bind KezListView <Shift-KeyPress-End> { ::kez::ListView::Jump %W last extend }
bind KezListView <KeyPress-Prior> { ::kez::ListView::Page %W -1 }
bind KezListView <KeyPress-Next> { ::kez::ListView::Page %W 1 }
bind KezListView <KeyPress-Return> {
    if { [%W index focus] >= 0 } {
        %W invoke focus
    }
}
bind KezListView <Control-KeyPress-space> {
    if { [%W index focus] >= 0 } {
        %W selection toggle focus
    }
}
bind KezListView <MouseWheel> {
    ::kez::ListView::Wheel %W [expr { -(%D / 120) }]
}
bind KezListView <ButtonPress-4> { ::kez::ListView::Wheel %W -1 }
bind KezListView <ButtonPress-5> { ::kez::ListView::Wheel %W 1 }
