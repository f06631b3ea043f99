# The combo menu against Tk's own drop-downs on the same texts, under a
# virtual display.  Prints "name seconds" lines for bench/combomenu.sh.
#
# 20,000 texts: added with listadd, against ttk::combobox -values and a Tk
# menu of 20,000 command entries; the first post with its drawing, against
# the combobox's popdown and the Tk menu posted; 100 pages scrolled,
# against the popdown's listbox and a listbox of the box's size; one sort,
# against lsort -dictionary; and find -glob of the last text before and
# after the sort, against lsearch -glob (best of twenty runs: they wait on
# memory, shared with other processes; and the first find after the sort
# once, against one lsearch).
# Each figure times only its work and is closed by update idletasks.
source [file join [file dirname [info script]] timing.tcl]

wm geometry . 400x100+0+0
update

set numItems 20000
expr {srand(31)}
set texts {}
for {set i 0} {$i < $numItems} {incr i} {
    lappend texts [format "item %05d %c%c" [expr {int(rand() * 99999)}] \
                       [expr {97 + int(rand() * 26)}] \
                       [expr {97 + int(rand() * 26)}]]
}
lappend texts "the last one"

ttk::combobox .cb
pack .cb
frame .f -width 200 -height 20
pack .f
update

# The first drop-down of each kind in the process pays once for what is not
# the measured work: its class records and binding scripts, its font looked
# up, the first map of a drop-down, the glyphs of the texts loaded (the two
# sides' fonts may share one glyph cache, which the side timed first would
# fill for the other).  A throwaway of each kind, made with a sample of the
# texts, posted and destroyed, pays it for both.  With the argument "cold"
# the script times the old order instead, in a process of its own: ours
# first and without a warm-up, while the peer's first combobox was made
# before its timed block.
set cold [expr {[lindex $argv 0] eq "cold"}]
if {!$cold} {
    set sample [lrange $texts 0 49]
    lappend sample [lindex $texts end]
    kez::combomenu .f.warm
    .f.warm listadd $sample
    .f.warm post
    update idletasks
    .f.warm unpost
    destroy .f.warm
    ttk::combobox .cbwarm -values $sample
    pack .cbwarm
    update
    ttk::combobox::Post .cbwarm
    update idletasks
    ttk::combobox::Unpost .cbwarm
    destroy .cbwarm
    update
}

report add_ours [timeit {
    kez::combomenu .f.m
    .f.m listadd $texts
    update idletasks
}]
report add_ttk [timeit {
    .cb configure -values $texts
    update idletasks
}]
report add_menu [timeit {
    menu .tkm -tearoff 0
    foreach t $texts {
        .tkm add command -label $t
    }
    update idletasks
}]

report post_ours [timeit {
    .f.m post
    update idletasks
}]
.f.m unpost
update
report post_ttk [timeit {
    ttk::combobox::Post .cb
    update idletasks
}]
if {$cold} {
    exit
}
set lb [ttk::combobox::PopdownWindow .cb].f.l
report post_menu [timeit {
    .tkm post 0 0
    update idletasks
}]
.tkm unpost
update

.f.m post
update
report scroll_ours [timeit {
    for {set i 0} {$i < 100} {incr i} {
        .f.m yview scroll 1 pages
        update idletasks
    }
}]
report scroll_ttk [timeit {
    for {set i 0} {$i < 100} {incr i} {
        $lb yview scroll 1 pages
        update idletasks
    }
}]
ttk::combobox::Unpost .cb
# The popdown shows 10 rows, our box as many as the screen holds: a
# listbox of our box's size scrolls the same rows a page.
set boxSize [winfo width .f.m]x[winfo height .f.m]
.f.m unpost
update
toplevel .lt
wm geometry .lt $boxSize+0+0
listbox .lt.l -listvariable texts -height 0 -borderwidth 1
pack .lt.l -fill both -expand 1
update
report scroll_box [timeit {
    for {set i 0} {$i < 100} {incr i} {
        .lt.l yview scroll 1 pages
        update idletasks
    }
}]
destroy .lt
update

# Finding changes nothing: the best of twenty runs, in list order as added
# and again after the sort, when the list runs through memory at random.
report find_unsorted [best 20 {
    set found [.f.m find "the last*" -glob -from 0]
    update idletasks
}]

report sort_ours [timeit {
    .f.m sort once
    update idletasks
}]
report sort_lsort [timeit {
    set sorted [lsort -dictionary $texts]
    update idletasks
}]

# The first find after the sort, once, against one lsearch: both start
# from memory that the sort and lsort went through.
report find_first [timeit {
    set found [.f.m find "the last*" -glob -from 0]
    update idletasks
}]
report find_first_lsearch [timeit {
    set found2 [lsearch -glob $texts "the last*"]
    update idletasks
}]

report find_ours [best 20 {
    set found [.f.m find "the last*" -glob -from 0]
    update idletasks
}]
report find_lsearch [best 20 {
    set found2 [lsearch -glob $texts "the last*"]
    update idletasks
}]
exit
