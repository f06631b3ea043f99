# kezTabset.tcl --
#
#	Bindings of the tabset widget, made through the widget's own bind
#	operation: pressing a tab selects and invokes it, the close button
#	closes its tab, the perforation tears the selected page off, and the
#	arrow keys move the focus between tabs (space or Return invoke it).

namespace eval ::kez::Tabset {
    variable tearoffCount 0

    # Called for every new tabset with its path name.  The bindings on
    # "all" run after those of the tab's name and tags, which may have
    # destroyed the widget: each of them checks it first.
    proc Init {w} {
	$w bind all <Enter>          [list ::kez::Tabset::Enter $w]
	$w bind all <Leave>          [list ::kez::Tabset::Alive $w deactivate]
	$w bind all <ButtonPress-1>  [list ::kez::Tabset::Press $w]
	$w bind all <KeyPress-Up>    [list ::kez::Tabset::Move $w up]
	$w bind all <KeyPress-Down>  [list ::kez::Tabset::Move $w down]
	$w bind all <KeyPress-Left>  [list ::kez::Tabset::Move $w left]
	$w bind all <KeyPress-Right> [list ::kez::Tabset::Move $w right]
	$w bind all <KeyPress-space> \
	    [list ::kez::Tabset::Alive $w invoke focus]
	$w bind all <KeyPress-Return> \
	    [list ::kez::Tabset::Alive $w invoke focus]

	$w bind Button <Enter>           [list $w button activate current]
	$w bind Button <Leave>           [list $w button activate ""]
	$w bind Button <ButtonRelease-1> [list ::kez::Tabset::Close $w]

	$w bind Perforation <Enter> [list $w perforation activate on]
	$w bind Perforation <Leave> [list $w perforation activate off]
	$w bind Perforation <ButtonRelease-1> [list ::kez::Tabset::Tearoff $w]
	bind $w <FocusIn>  {}
    }

    # Runs the operation ARGS of the tabset W, unless W is gone.
    proc Alive {w args} {
	if {[winfo exists $w]} {
	    $w {*}$args
	}
    }

    proc Enter {w} {
	Alive $w activate current
    }

    proc Press {w} {
	if {![winfo exists $w] || [$w index current] < 0} {
	    return
	}
	if {[$w cget -takefocus] ne "0"} {
	    focus $w
	}
	$w focus current
	$w invoke current
    }

    proc Move {w direction} {
	if {![winfo exists $w]} {
	    return
	}
	$w focus $direction
	$w see focus
    }

    proc Close {w} {
	set tab [$w index current]
	if {$tab >= 0} {
	    $w close $tab
	}
    }

    # The perforation tears the selected page off into a toplevel of its
    # own, unless the widget's -perforationcommand takes it.
    proc Tearoff {w} {
	if {[$w cget -perforationcommand] ne "" ||
	    [$w tab cget selected -perforationcommand] ne ""} {
	    $w perforation invoke
	    return
	}
	variable tearoffCount
	set top [toplevel $w-tearoff[incr tearoffCount]]
	set tab [$w id selected]
	wm title $top [$w tab cget $tab -text]
	wm protocol $top WM_DELETE_WINDOW \
	    [list ::kez::Tabset::Dock $w $tab $top]
	$w tearoff $tab $top.page
	pack $top.page -fill both -expand yes
    }

    proc Dock {w tab top} {
	if {[winfo exists $w] && [$w exists $tab]} {
	    $w tearoff $tab $w
	}
	destroy $top
    }
}
