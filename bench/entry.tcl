# The combo entry against Tk's entry and text on the same edits, under a
# virtual display.  Prints "name seconds" lines for bench/entry.sh.
#
# 10,000 characters inserted one by one with a redraw every 100, against a
# Tk entry; 10,000 undo steps, against a Tk text with -undo 1 holding the
# same edits (each insertion its own undo step); a combo editor given a
# 10,000-line text and drawn, then scrolled 1000 pages, against a Tk text.
# Each figure times only its work and is closed by update idletasks.
source [file join [file dirname [info script]] timing.tcl]

# "undo_tk" as argument times only the Tk text's undo steps (some 20 s),
# "others" every other figure: bench/entry.sh runs the two in processes of
# their own, side by side, each with the same window.
set part [lindex $argv 0]

wm geometry . 400x100+0+0
update

set n 10000
kez::comboentry .ours -width 300
entry .tk -width 40
text .txt -undo 1 -autoseparators 0 -width 40 -height 2
pack .ours .tk .txt
update

proc fill {w} {
    for {set i 0} {$i < $::n} {incr i} {
        $w insert end [string index "abcdefghijklmnopqrstuvwxyz" [expr {$i % 26}]]
        if {$i % 100 == 99} {
            update idletasks
        }
    }
    update idletasks
}

proc undoTk {} {
    for {set i 0} {$i < $::n} {incr i} {
        .txt insert end [string index "abcdefghijklmnopqrstuvwxyz" [expr {$i % 26}]]
        .txt edit separator
    }
    update
    report undo_tk [timeit {
        for {set i 0} {$i < $::n} {incr i} {
            .txt edit undo
        }
        update idletasks
    }]
    if {[.txt get 1.0 end-1c] ne ""} {
        puts stderr "entry bench: undo left text behind"
        exit 1
    }
}
if {$part eq "undo_tk"} {
    undoTk
    exit 0
}

report insert_ours [timeit {fill .ours}]
report insert_tk [timeit {fill .tk}]

report undo_ours [timeit {
    for {set i 0} {$i < $::n} {incr i} {
        .ours undo
    }
    update idletasks
}]
if {[.ours get] ne ""} {
    puts stderr "entry bench: undo left text behind"
    exit 1
}
if {$part ne "others"} {
    undoTk
}

# A combo editor given a 10,000-line text and drawn, then scrolled 1000
# pages, against a Tk text of the same content and view height.
for {set i 0} {$i < 10000} {incr i} {
    lappend lines "line $i: the quick brown fox jumps over the lazy dog"
}
set content [join $lines \n]
set lineSpace [font metrics {{Sans Serif} 10} -linespace]
kez::comboeditor .ed -width 400 -height [expr {8 * $lineSpace + 10}]
.ed post -popup {0 120}
toplevel .top
wm geometry .top +0+300
text .top.t -width 50 -height 8 -font {{Sans Serif} 10}
pack .top.t
update
report editor_load_ours [timeit {
    .ed configure -text $::content
    update idletasks
}]
report editor_load_tk [timeit {
    .top.t insert end $::content
    update idletasks
}]
proc scrollPages {w} {
    for {set i 0} {$i < 1000} {incr i} {
        $w yview scroll 1 pages
        update idletasks
    }
}
report editor_scroll_ours [timeit {scrollPages .ed}]
report editor_scroll_tk [timeit {scrollPages .top.t}]
if {[lindex [.ed yview] 0] < 0.5 || [lindex [.top.t yview] 0] < 0.5} {
    puts stderr "entry bench: the editors did not scroll"
    exit 1
}
exit 0
