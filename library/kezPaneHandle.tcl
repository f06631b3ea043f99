# kezPaneHandle.tcl --
#
#	The class bindings that the handles of the paneset (sashes), the
#	drawerset (handles) and the filmstrip (grips) share: the pointer
#	activates the handle it is over, and dragging with button 1 drives the
#	widget's anchor, mark and set with the handle window's path name as the
#	child reference; the arrow keys of the paneset and the drawerset move
#	a handle that has the focus by one pixel, ten with Shift.  The
#	filmstrip's file binds keys of its own.

namespace eval ::kez::PaneHandle {
    # Makes Press, Motion and Release in the namespace NS for the handle
    # operations named HANDLE and the child operations named CHILD of the
    # widget, and binds the pointer events of the handle class CLASS.
    proc Bind {ns class handle child} {
	namespace eval $ns [string map [list @H $handle @C $child] {
	    proc Press {@H x y} {
		set w [winfo parent $@H]
		$w @H activate $@H
		$w @H anchor $@H $x $y
		if {[$w @C cget $@H -takefocus] ne "0"} {
		    focus $@H
		}
	    }

	    proc Motion {@H x y} {
		[winfo parent $@H] @H mark $@H $x $y
	    }

	    proc Release {@H x y} {
		set w [winfo parent $@H]
		$w @H set $@H $x $y
		$w @H deactivate
	    }
	}]
	bind $class <Enter> [string map [list @H $handle] {
	    if {("%s" & 256) == 0} {
		[winfo parent %W] @H activate %W
	    }
	}]
	bind $class <Leave> [string map [list @H $handle] {
	    if {("%s" & 256) == 0} {
		[winfo parent %W] @H deactivate
	    }
	}]
	bind $class <ButtonPress-1>   "${ns}::Press %W %X %Y"
	bind $class <B1-Motion>       "${ns}::Motion %W %X %Y"
	bind $class <ButtonRelease-1> "${ns}::Release %W %X %Y"
    }

    # Makes Key in the namespace NS, moving a handle by a step, and binds
    # the arrow keys of the handle class CLASS to it.
    proc BindArrowKeys {ns class handle} {
	namespace eval $ns [string map [list @H $handle] {
	    proc Key {@H dx dy} {
		[winfo parent $@H] @H move $@H $dx $dy
	    }
	}]
	foreach {key step} {
	    Left {-1 0} Right {1 0} Up {0 -1} Down {0 1}
	} {
	    lassign $step dx dy
	    bind $class <KeyPress-$key> "${ns}::Key %W $dx $dy"
	    bind $class <Shift-KeyPress-$key> \
		"${ns}::Key %W [expr {10 * $dx}] [expr {10 * $dy}]"
	}
    }
}
