# The combo entry against Tk's entry and text on the same edits, under a
# virtual display.  Prints "name seconds" lines for bench/entry.sh.
#
# 10,000 characters inserted one by one with a redraw every 100, against a
# Tk entry; 10,000 undo steps, against a Tk text with -undo 1 holding the
# same edits (each insertion its own undo step).  Each figure times only its
# work and is closed by update idletasks.
source [file join [file dirname [info script]] timing.tcl]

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

report insert_ours [timeit {fill .ours}]
report insert_tk [timeit {fill .tk}]

for {set i 0} {$i < $n} {incr i} {
    .txt insert end [string index "abcdefghijklmnopqrstuvwxyz" [expr {$i % 26}]]
    .txt edit separator
}
update

report undo_ours [timeit {
    for {set i 0} {$i < $::n} {incr i} {
        .ours undo
    }
    update idletasks
}]
report undo_tk [timeit {
    for {set i 0} {$i < $::n} {incr i} {
        .txt edit undo
    }
    update idletasks
}]
if {[.ours get] ne "" || [.txt get 1.0 end-1c] ne ""} {
    puts stderr "entry bench: undo left text behind"
    exit 1
}
exit 0
