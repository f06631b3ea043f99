# The list view against Tk's own widgets on the same texts, under a
# virtual display.  Prints "name seconds" lines for bench/listview.sh.
#
# 20,000 texts: added and first drawn in the "columns" and "rows" layouts,
# against a Tk listbox (insert and first draw); added with a big icon each
# and drawn in the "icons" layout, against a Tk canvas of 20,000 image and
# 20,000 text items; find -glob (the mean of 20 in a row), against lsearch
# -all -glob; one sort, against lsort -dictionary.  Each figure times only
# its work and is closed by update idletasks; the best of five runs counts.
source [file join [file dirname [info script]] timing.tcl]

wm geometry . 800x600+0+0
update

set numItems 20000
expr {srand(17)}
set texts {}
for {set i 0} {$i < $numItems - 1} {incr i} {
    lappend texts [format "item %05d %c%c" [expr {int(rand() * 99999)}] \
                       [expr {97 + int(rand() * 26)}] \
                       [expr {97 + int(rand() * 26)}]]
}
lappend texts "the last one"
image create picture icon -width 32 -height 32
icon blank 0xff3060a0

# Each run gets a fresh widget, packed and drawn empty before the clock
# starts, so that only adding and the first draw are timed.
proc freshList {mode} {
    destroy .lv
    kez::listview .lv -layoutmode $mode -width 780 -height 580
    pack .lv
    update
}

proc freshListbox {} {
    destroy .lb
    listbox .lb -width 100 -height 35
    pack .lb
    update
}

# Tk frees an image item's hold on its image by a search of the image's
# list of uses, newest first: deleting the items newest first keeps the
# teardown of 20,000 image items linear (oldest first, as destroy does, it
# takes seconds).  Nothing of it is timed.
proc dropCanvas {} {
    if {[winfo exists .c]} {
        .c delete {*}[lreverse [.c find all]]
        destroy .c
    }
}

proc freshCanvas {} {
    dropCanvas
    canvas .c -width 780 -height 580
    pack .c
    update
}

foreach mode {columns rows} {
    set t 1e30
    for {set run 0} {$run < 5} {incr run} {
        freshList $mode
        set t [expr {min($t, [timeit {
            .lv listadd $texts
            update idletasks
        }])}]
    }
    report add_$mode $t
    destroy .lv
}

set t 1e30
for {set run 0} {$run < 5} {incr run} {
    freshListbox
    set t [expr {min($t, [timeit {
        .lb insert end {*}$texts
        update idletasks
    }])}]
}
report add_listbox $t
destroy .lb

set t 1e30
for {set run 0} {$run < 5} {incr run} {
    freshList icons
    set t [expr {min($t, [timeit {
        .lv listadd $texts -bigicon icon
        update idletasks
    }])}]
}
report add_icons $t

# The canvas gets the grid the icons layout makes: 100-pixel cells.
set t 1e30
for {set run 0} {$run < 5} {incr run} {
    freshCanvas
    set t [expr {min($t, [timeit {
        set x 0
        set y 0
        foreach text $texts {
            .c create image [expr {$x + 50}] $y -image icon -anchor n
            .c create text [expr {$x + 50}] [expr {$y + 34}] -text $text \
                -anchor n -width 100
            incr x 100
            if {$x >= 700} {
                set x 0
                incr y 60
            }
        }
        update idletasks
    }])}]
}
report add_canvas $t
dropCanvas

freshList columns
.lv listadd $texts
update
# Finds are short: each figure is one of 20 in a row.
report find_ours [expr {[best 5 {
    for {set i 0} {$i < 20} {incr i} {
        .lv find {the last*}
    }
    update idletasks
}] / 20}]
report find_lsearch [expr {[best 5 {
    for {set i 0} {$i < 20} {incr i} {
        lsearch -all -glob $texts {the last*}
    }
    update idletasks
}] / 20}]
# Each sort starts from the order the texts were added in, as lsort does.
set t 1e30
for {set run 0} {$run < 5} {incr run} {
    freshList columns
    .lv listadd $texts
    update
    set t [expr {min($t, [timeit {
        .lv sort once -dictionary 1
        update idletasks
    }])}]
}
report sort_ours $t
report sort_lsort [best 5 {
    lsort -dictionary $texts
    update idletasks
}]
exit
