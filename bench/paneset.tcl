# The pane containers against Tk's own widgets on the same windows, under
# a virtual display.  Prints "name seconds" lines for bench/paneset.sh.
#
# Paneset: 50 label panes, 1,000 sash moves each followed by update
# idletasks, against ttk::panedwindow (sashpos) and Tk's panedwindow
# (sash place) given the same moves.  Filmstrip: 1,000 label frames with
# -animate 0 and 1,000 see calls to random frames, against a Tk canvas of
# 1,000 window items scrolled with xview moveto to the same frames.
source [file join [file dirname [info script]] timing.tcl]

wm geometry . 1800x200+0+0
update

set numPanes 50
set numMoves 1000
expr {srand(38)}
# The same moves for every widget: a sash index and a distance.
set moves {}
for {set i 0} {$i < $numMoves} {incr i} {
    lappend moves [expr {int(rand() * ($numPanes - 1))}] \
        [expr {int(rand() * 21) - 10}]
}

proc panesOurs {} {
    foreach {i d} $::moves {
        .ours sash move pane$i $d 0
        update idletasks
    }
}

proc panesTtk {} {
    foreach {i d} $::moves {
        .ttk sashpos $i [expr {[.ttk sashpos $i] + $d}]
        update idletasks
    }
}

proc panesTk {} {
    foreach {i d} $::moves {
        lassign [.tkpw sash coord $i] x y
        .tkpw sash place $i [expr {$x + $d}] $y
        update idletasks
    }
}

proc makeLabels {parent} {
    set out {}
    for {set i 0} {$i < $::numPanes} {incr i} {
        lappend out [label $parent.l$i -text "pane $i" -width 3]
    }
    return $out
}

::kez::paneset .ours
foreach w [makeLabels .ours] {
    .ours add -window $w
}
ttk::panedwindow .ttk -orient horizontal
foreach w [makeLabels .ttk] {
    .ttk add $w -weight 1
}
panedwindow .tkpw -orient horizontal -sashwidth 6
foreach w [makeLabels .tkpw] {
    .tkpw add $w
}
foreach w {.ours .ttk .tkpw} {
    place $w -x 0 -y 0 -width 1800 -height 60
}
update
# Alternating rounds, the best of each: the machine's load drifts.
array set bestOf {}
for {set round 0} {$round < 5} {incr round} {
    foreach {w proc} {.ours panesOurs .ttk panesTtk .tkpw panesTk} {
        raise $w
        update
        set t [timeit $proc]
        if {![info exists bestOf($proc)] || $t < $bestOf($proc)} {
            set bestOf($proc) $t
        }
    }
}
foreach proc {panesOurs panesTtk panesTk} {
    report paneset_$proc $bestOf($proc)
}
destroy .ours .ttk .tkpw

# Filmstrip against the canvas.
set numFrames 1000
set targets {}
for {set i 0} {$i < 1000} {incr i} {
    lappend targets [expr {int(rand() * $numFrames)}]
}
::kez::filmstrip .film -animate 0 -width 600 -height 40
for {set i 0} {$i < $numFrames} {incr i} {
    label .film.l$i -text "frame $i" -width 8
    .film add f$i -window .film.l$i
}
canvas .canvas -width 600 -height 40 -highlightthickness 0 -borderwidth 0
set x 0
set starts {}
for {set i 0} {$i < $numFrames} {incr i} {
    label .canvas.l$i -text "frame $i" -width 8
    .canvas create window $x 0 -window .canvas.l$i -anchor nw
    lappend starts $x
    incr x [winfo reqwidth .canvas.l$i]
}
.canvas configure -scrollregion [list 0 0 $x 40]
set total $x
place .film -x 0 -y 0
place .canvas -x 0 -y 80
update

proc seeOurs {} {
    foreach i $::targets {
        .film see f$i
        update idletasks
    }
}

proc seeCanvas {} {
    foreach i $::targets {
        .canvas xview moveto [expr {double([lindex $::starts $i]) / $::total}]
        update idletasks
    }
}

array unset bestOf
for {set round 0} {$round < 7} {incr round} {
    foreach proc {seeOurs seeCanvas} {
        set t [timeit $proc]
        if {![info exists bestOf($proc)] || $t < $bestOf($proc)} {
            set bestOf($proc) $t
        }
    }
}
report filmstrip_see $bestOf(seeOurs)
report canvas_xview $bestOf(seeCanvas)
exit
