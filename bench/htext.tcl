# The hypertext widget and the EPS canvas item against Tk's own:
# - a 10 MB text of 200,000 lines with 100 embedded windows loaded, scrolled
#   by 100 yview moveto redraws and searched with a regular expression,
#   against a Tk text widget given the same text and windows;
# - the first redraw of a text with a window on each of its 4,000 lines
#   against a Tk text with the same windows;
# - configure -file of a 50 MB EPS file with a 1024 x 1024 depth-8 preview
#   against Tcl's read of the same file;
# - redraws of that item with -quick 1 at 1/1 to 1/10 of its size against
#   a Tk photo of the preview scaled with copy -subsample 1 to 10.
# Prints "name seconds" lines; bench/htext.sh pairs them into ratios.
source [file join [file dirname [info script]] timing.tcl]
namespace import ::kez::htext
wm geometry . 800x600+0+0
set work [lindex $argv 0]

# The text: lines of 50 bytes, a window after every 2,000th line.
set line [string repeat "lorem ipsum dolor sit amet consectetur adipiscing " 1]
set pieces {}
set piece {}
for {set i 0} {$i < 200000} {incr i} {
    append piece [format "%06d " $i] $line "\n"
    if {$i % 2000 == 1999} {
        lappend pieces $piece
        set piece {}
    }
}
lappend pieces $piece
set htextSource {}
set n 0
foreach p $pieces {
    append htextSource $p
    if {$n < 100} {
        append htextSource "%%frame .h.f$n -width 40 -height 12 -background red; .h append .h.f$n%%"
    }
    incr n
}

proc scrollAndSearch {w} {
    for {set k 0} {$k < 100} {incr k} {
        $w yview moveto [expr {$k / 100.0}]
        update idletasks
    }
}

# The machine is shared: the two sides take turns and keep their best.
set best(ours) 1e30
set best(tk) 1e30
set best(search_ours) 1e30
set best(search_tk) 1e30
for {set round 0} {$round < 3} {incr round} {
    htext .h -width 600 -height 400
    pack .h
    update
    set t [timeit {
        .h configure -text $htextSource
        update
        scrollAndSearch .h
        set found [.h search {199998 lorem} 0]
    }]
    set best(ours) [expr {min($best(ours), $t)}]
    set best(search_ours) [expr {min($best(search_ours), [timeit {.h search {199998 lorem} 0}])}]
    destroy .h
    update

    text .t -width 80 -height 25
    pack .t
    update
    set t [timeit {
        set n 0
        foreach p $pieces {
            .t insert end $p
            if {$n < 100} {
                frame .t.f$n -width 40 -height 12 -background red
                .t window create end -window .t.f$n
            }
            incr n
        }
        update
        scrollAndSearch .t
        set found [.t search -regexp {199998 lorem} 1.0]
    }]
    set best(tk) [expr {min($best(tk), $t)}]
    set best(search_tk) [expr {min($best(search_tk), [timeit {.t search -regexp {199998 lorem} 1.0}])}]
    destroy .t
    update
}
report htext_ours $best(ours)
report htext_tk $best(tk)
report htext_search_ours $best(search_ours)
report htext_search_tk $best(search_tk)
unset htextSource pieces

# A window on every one of 4,000 lines: the first redraw after the load
# places only the windows of the lines in view.
set windowsSource {}
for {set i 0} {$i < 4000} {incr i} {
    append windowsSource "line $i %%frame .h.f$i -width 10 -height 10; .h append .h.f$i%%\n"
}
set best(windows_ours) 1e30
set best(windows_tk) 1e30
for {set round 0} {$round < 3} {incr round} {
    htext .h -width 400 -height 300
    pack .h
    .h configure -text $windowsSource
    set best(windows_ours) [expr {min($best(windows_ours), [timeit update])}]
    destroy .h
    update
    text .t -width 50 -height 20
    pack .t
    for {set i 0} {$i < 4000} {incr i} {
        .t insert end "line $i "
        .t window create end -window [frame .t.f$i -width 10 -height 10]
        .t insert end \n
    }
    set best(windows_tk) [expr {min($best(windows_tk), [timeit update])}]
    destroy .t
    update
}
report htext_windows_ours $best(windows_ours)
report htext_windows_tk $best(windows_tk)
unset windowsSource

# The EPS file: header, a 1024 x 1024 depth-8 preview, then code lines up
# to 50 MB.
set eps [file join $work big.eps]
set f [open $eps wb]
puts $f "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 1024 1024\n%%EndComments"
puts $f "%%BeginPreview: 1024 1024 8 [expr {1024 * 1024 * 2 / 64}]"
set hexLine "% [string repeat 0f1e2d3c4b5a6978 4]"
set rows {}
for {set i 0} {$i < 1024 * 1024 * 2 / 64} {incr i} {
    lappend rows $hexLine
}
puts $f [join $rows \n]
unset rows
puts $f "%%EndPreview"
set code [string repeat "0 0 moveto 1024 1024 lineto stroke % padding to fill a line\n" 1000]
while {[tell $f] < 50 * 1024 * 1024} {
    puts -nonewline $f $code
}
close $f

canvas .c -width 1030 -height 1030 -highlightthickness 0
pack .c
update
set item [.c create eps 0 0 -quick 1]
set best(eps_ours) 1e30
set best(eps_read) 1e30
for {set round 0} {$round < 3} {incr round} {
    set best(eps_read) [expr {min($best(eps_read), [timeit {
        set fh [open $eps rb]; set data [read $fh]; close $fh; unset data
    }])}]
    set best(eps_ours) [expr {min($best(eps_ours), [timeit {
        .c itemconfigure $item -file $eps -width 0 -height 0
    }])}]
}
report eps_ours $best(eps_ours)
report eps_read $best(eps_read)

# Redraws at 1/1 .. 1/10 of the size.
image create photo src -width 1024 -height 1024
set pixels [string repeat "#808080 " 1024]
src put [lrepeat 1024 $pixels]
image create photo dst
set pi [.c create image 0 0 -image dst -anchor nw -state hidden]
set best(quick_ours) 1e30
set best(quick_tk) 1e30
for {set round 0} {$round < 3} {incr round} {
    .c itemconfigure $pi -state hidden
    .c coords $item 0 0
    update
    set t [timeit {
        for {set k 1} {$k <= 10} {incr k} {
            set s [expr {1024 / $k}]
            .c itemconfigure $item -width $s -height $s
            update
        }
    }]
    set best(quick_ours) [expr {min($best(quick_ours), $t)}]
    .c coords $item -5000 -5000
    .c itemconfigure $pi -state normal
    update
    set t [timeit {
        for {set k 1} {$k <= 10} {incr k} {
            dst blank
            dst configure -width 0 -height 0
            dst copy src -subsample $k $k
            update
        }
    }]
    set best(quick_tk) [expr {min($best(quick_tk), $t)}]
}
report quick_ours $best(quick_ours)
report quick_tk $best(quick_tk)
file delete $eps
exit
