# The classic widgets of ::kez::tk and the busy windows against Tk's own:
# 1,000 buttons with text and images created and drawn, 10^4 configure
# -text each followed by update idletasks, 10^5 writes of a checkbutton's
# variable, 10^5 scroll bar set calls with redraws, and 100 busy hold and
# forget cycles over a 1920 x 1080 toplevel.  Prints "name seconds" lines;
# bench/classic.sh pairs them into ratios.
source [file join [file dirname [info script]] timing.tcl]
wm geometry . +0+0
image create photo icon -width 16 -height 16
icon put #4f81bd -to 0 0 16 16
image create picture picon -width 16 -height 16
picon blank #4f81bd

proc manyButtons {cmd img} {
    toplevel .t
    wm geometry .t +0+0
    for {set i 0} {$i < 1000} {incr i} {
        $cmd .t.b$i -text "button $i" -image $img -compound left
        grid .t.b$i -row [expr {$i / 25}] -column [expr {$i % 25}]
    }
    update
}

# The machine is shared: the variants of one measure take turns, and each
# keeps its best time (of at most two rounds in the quick mode of a full
# run).
proc interleaved {rounds names body} {
    if {[info exists ::env(KEZ_BENCH_QUICK)] && $rounds > 2} {
        set rounds 2
    }
    foreach name $names {
        set best($name) 1e30
    }
    for {set r 0} {$r < $rounds} {incr r} {
        set long 1
        foreach name $names {
            set t [uplevel 1 [list apply [list {name} $body] $name]]
            set best($name) [expr {min($best($name), $t)}]
            set long [expr {$long && $best($name) > 2.0}]
        }
        # In the quick mode one round of steps of more than two seconds
        # each is enough, as in timing.tcl's best.
        if {[info exists ::env(KEZ_BENCH_QUICK)] && $long} {
            break
        }
    }
    return [array get best]
}

array set buttonCmd {ours ::kez::tk::button tk button ttk ttk::button}
array set buttonImg {ours picon tk icon ttk icon}
foreach {name t} [interleaved 5 {ours tk ttk} {
    set t [timeit "manyButtons $::buttonCmd($name) $::buttonImg($name)"]
    destroy .t
    update
    return $t
}] {
    report buttons_$name $t
}

foreach {name t} [interleaved 3 {ours tk ttk} {
    $::buttonCmd($name) .b -text start
    pack .b
    update
    set t [timeit {
        for {set i 0} {$i < 10000} {incr i} {
            .b configure -text "label $i"
            update idletasks
        }
    }]
    destroy .b
    return $t
}] {
    report configure_$name $t
}

array set checkCmd {ours ::kez::tk::checkbutton tk checkbutton ttk ttk::checkbutton}
foreach {name t} [interleaved 5 {ours tk ttk} {
    $::checkCmd($name) .c -text check -variable ::checkvar
    pack .c
    update
    set t [timeit {
        for {set i 0} {$i < 100000} {incr i} {
            set ::checkvar [expr {$i & 1}]
        }
        update idletasks
    }]
    destroy .c
    return $t
}] {
    report variable_$name $t
}

# The slider jumps between two places, so that every set is redrawn.
array set scrollCmd {ours ::kez::tk::scrollbar tk scrollbar}
wm geometry . 40x400
foreach {name t} [interleaved 3 {ours tk} {
    $::scrollCmd($name) .s
    pack .s -fill y -expand 1
    update
    set t [timeit {
        for {set i 0} {$i < 100000} {incr i} {
            set f [expr {($i & 1) * 0.5}]
            .s set $f [expr {$f + 0.25}]
            update idletasks
        }
    }]
    destroy .s
    return $t
}] {
    report scrollbar_$name $t
}
wm geometry . {}

toplevel .big -width 1920 -height 1080
wm geometry .big 1920x1080+0+0
frame .big.f -bg #d9d9d9
place .big.f -x 0 -y 0 -relwidth 1 -relheight 1
update
array set busyHold {ours {::kez::busy hold} tk {tk busy hold}}
array set busyForget {ours {::kez::busy forget} tk {tk busy forget}}
foreach {name t} [interleaved 3 {ours tk} {
    timeit [list apply {{hold forget} {
        for {set i 0} {$i < 100} {incr i} {
            {*}$hold .big
            update
            {*}$forget .big
            update
        }
    }} $::busyHold($name) $::busyForget($name)]
}] {
    report busy_$name $t
}
report busy_opaque_ours [best 3 {
    for {set i 0} {$i < 100} {incr i} {
        ::kez::busy hold .big -opacity 50
        update
        ::kez::busy forget .big
        update
    }
}]
puts "busy_snapshot_size [winfo width .big]x[winfo height .big]"
exit
