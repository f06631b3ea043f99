# A first look at kezwish: the toolkit's version, what it has loaded, and a
# few of its utility commands at work.
wm title . "kez $kez_version demo"
label .title -text "kez $kez_patchLevel" -font {Helvetica 24 bold}
label .lib -text "script library: $kez_library"
label .pkgs -text "packages: kez_tcl [package present kez_tcl], kez_tk [package present kez_tk]"
set cmds [lsort [info commands ::kez::*]]
label .cmds -text "commands in ::kez: [join [lmap c $cmds {namespace tail $c}] {, }]" \
    -wraplength 500 -justify left
label .time -text "now: [kez::timestamp format [clock seconds]]"
label .crc -text "crc32 of \"kez\": [kez::crc32 -data kez]"
label .b64 -text "base64 of \"kez\": [kez::base64 encode kez]"
label .run -text "bgexec echo: [kez::bgexec status echo hello from a child process]"
pack .title .lib .pkgs .cmds .time .crc .b64 .run -padx 20 -pady 4 -anchor w
wm geometry . +0+0

# Vectors: a sampled sine through a vector expression, its statistics and
# its spectrum's strongest frequency.
kez::vector create ::demo_t
kez::vector create ::demo_y
demo_t linspace 0 1 256
demo_y expr {sin(demo_t * 6.283185307179586 * 8) + 0.25 * demo_t}
kez::vector create ::demo_f
kez::vector create ::demo_s
demo_y fft demo_s -spectrum -frequencies demo_f -delta [expr {1 / 255.0}]
set peak [lindex [demo_s sort -indices -decreasing] 0]
label .vec -text [format "vector of %d samples: mean %.3f, sdev %.3f, min %.3f, max %.3f, peak at %.1f Hz" \
    [demo_y length] [kez::vector expr mean(demo_y)] [kez::vector expr sdev(demo_y)] \
    [demo_y minimum] [demo_y maximum] [demo_f value get $peak]]
pack .vec -padx 20 -pady 4 -anchor w

# Pictures: a palette drawn as a colour strip, and antialiased shapes with a
# shadow drawn onto a picture, shown in ordinary Tk labels.
image create picture demo_strip -width 480 -height 24
kez::palette draw viridis demo_strip
image create picture demo_art -width 480 -height 120
demo_art blank white
demo_art draw rectangle 10 10 -width 130 -height 90 -color 0xff4f81bd -radius 8 -shadow 4
demo_art draw circle 240 60 45 -color 0xffc0504d -antialiased 1
demo_art draw polygon -coords {340 105 400 15 460 105} -color 0xff9bbb59 -antialiased 1
label .strip -image demo_strip -borderwidth 0
label .art -image demo_art -borderwidth 0
pack .strip .art -padx 20 -pady 4 -anchor w

# Plotting widgets: the sampled sine as a line element of a graph, with
# titled axes and crosshairs that follow the pointer.
kez::graph .graph -width 480 -height 240 -title "A graph" -plotbackground #f8f8f0
.graph element create sine -xdata demo_t -ydata demo_y -symbol none
.graph xaxis configure -title "time (s)"
.graph yaxis configure -title "value"
# Elements and pens: a few samples read from a data table column, drawn
# with a pen chosen by each point's weight; the table change redraws them.
set demo_tab [kez::datatable create]
$demo_tab column create -label t -type double
$demo_tab column create -label v -type double
foreach t {0.1 0.3 0.5 0.7 0.9} {
    set r [$demo_tab row create]
    $demo_tab set $r t $t $r v [expr {sin(6.2832 * $t) / 2}]
}
.graph pen create heavy -color #c0504d -symbol square -pixels 8 -linewidth 0
.graph element create samples -x [list $demo_tab t] -y [list $demo_tab v] \
    -linewidth 0 -symbol circle -weights {0 1 0 1 0} -styles {{heavy 1 1}}
$demo_tab set $r v 0.5
# Line elements: the samples again as a natural spline with y error bars
# and a filled area, and a dashed stepped line with value labels.
.graph element create smooth -x [list $demo_tab t] -y [list $demo_tab v] \
    -smooth natural -symbol diamond -pixels 7 -yerror {0.1 0.1 0.1 0.1 0.1} \
    -errorbarcolor #c0504d -errorbarcapwith 6 -color #4f81bd -areabackground #dbe5f1
.graph element create steps -x {0.1 0.3 0.5 0.7 0.9} -y {-0.4 -0.2 0 -0.3 -0.1} \
    -smooth step -dashes {4 2} -symbol none -showvalues y -valueformat %.1f
# Axes: grid lines across the plot, and a time axis of three days on top.
.graph yaxis configure -grid 1
.graph x2axis configure -hide 0 -scale time -min [clock seconds] \
    -max [expr {[clock seconds] + 3 * 86400}]
.graph crosshairs configure -color #c0504d
.graph crosshairs on
bind .graph <Motion> {.graph crosshairs configure -position @%x,%y}
# Markers: a shaded band under the curve across the whole y range, and a
# note at the top left corner of the plot.
.graph marker create rectangle -coords {0.5 -Inf 1.0 Inf} -fill #e4ecf7 \
    -outline {} -under 1
.graph marker create text -coords {-Inf Inf} -anchor nw -text "marker band"
# The legend sits in the plot area; clicking an entry selects it and
# exports its name as the PRIMARY selection.
.graph legend configure -position plotarea -anchor ne -raised yes \
    -exportselection yes
.graph legend bind all <ButtonPress-1> {
    .graph legend selection clearall
    .graph legend selection set current
}
pack .graph -padx 20 -pady 4 -anchor w

# A barchart: two series per quarter stacked, the upper one labelled.
kez::barchart .bars -width 480 -height 200 -title "A barchart" -barmode stacked
.bars element create north -x {1 2 3 4} -y {3 5 4 6} -color #4f81bd -label North
.bars element create south -x {1 2 3 4} -y {2 1 3 2} -color #c0504d -label South \
    -showvalues y -valueformat %.0f
pack .bars -padx 20 -pady 4 -anchor w

# A contour plot: a field over a regular mesh, its colour map and isolines.
kez::mesh create regular demo_grid -x {0 1 21} -y {0 1 21}
kez::palette create demo_ramp -colordata {40 60 160  90 170 220  250 230 120  200 60 40}
set demo_field {}
foreach {i x y} [join [kez::mesh vertices demo_grid]] {
    lappend demo_field [expr {sin(6.0 * $x) * cos(4.0 * $y)}]
}
kez::contour .contour -width 480 -height 200 -title "A contour plot"
.contour axis configure z -palette demo_ramp
.contour legend configure -hide yes
.contour element create field -mesh demo_grid -values $demo_field
.contour element isoline steps field 7
pack .contour -padx 20 -pady 4 -anchor w

# A paneset: three panes side by side; drag a sash to move space between
# its neighbours.
kez::paneset .panes -width 480 -height 60
foreach {name color} {left #dbe5f1 middle #f2dcdb right #ebf1de} {
    label .panes.$name -text $name -background $color
    .panes add $name -window .panes.$name
}
pack .panes -padx 20 -pady 4 -anchor w

# The table geometry manager: a small form in a grid with a spanning
# title, a weighted column that takes the extra width, and the layout
# script that would restore it.
frame .tbl -relief groove -borderwidth 2
label .tbl.title -text "A table layout" -font {Helvetica 12 bold}
label .tbl.nl -text "name:"
entry .tbl.name
label .tbl.ml -text "mail:"
entry .tbl.mail
button .tbl.ok -text OK
kez::table .tbl -padx 4 -pady 4 \
    .tbl.title 0,0 -columnspan 2 -fill x \
    .tbl.nl 1,0 -anchor e .tbl.name 1,1 -fill x \
    .tbl.ml 2,0 -anchor e .tbl.mail 2,1 -fill x \
    .tbl.ok 3,1 -anchor e
kez::table configure .tbl c0 -weight 0
kez::table configure .tbl c1 -width {200 {} {}}
pack .tbl -padx 20 -pady 4 -anchor w -fill x
label .tblsave -text "layout script: [llength [split [kez::table save .tbl] \n]] lines"
pack .tblsave -padx 20 -anchor w
# The table editor draws that grid: its lines, pads and sizing widgets.
button .tblgrid -text "Show the table's grid" -command {kez::ted edit .tbl}
pack .tblgrid -padx 20 -anchor w

# A filmstrip: twelve frames in a strip longer than its window; the
# buttons bring the previous and next frame into view with an animation.
frame .films
kez::filmstrip .films.strip -width 400 -height 50 -animate 1
for {set i 1} {$i <= 12} {incr i} {
    label .films.strip.l$i -text "frame $i" -width 12 -relief groove \
        -background [lindex {#dbe5f1 #f2dcdb #ebf1de} [expr {$i % 3}]]
    .films.strip add -window .films.strip.l$i -showgrip 1
}
button .films.prev -text < -command {.films.strip see previous}
button .films.next -text > -command {.films.strip see next}
pack .films.prev .films.strip .films.next -side left
pack .films -padx 20 -pady 4 -anchor w

# A drawerset: a drawer slides in from the right over the base window; the
# checkbutton's variable opens and closes it.
frame .drawers
kez::drawerset .drawers.set -width 400 -height 70 -animate 1 -window .drawers.set.base
label .drawers.set.base -text "the base window" -background #f8f8f0
label .drawers.set.tools -text "a drawer" -background #dbe5f1 -width 14
.drawers.set add tools -window .drawers.set.tools -fill y -variable demo_drawer
checkbutton .drawers.open -text "open the drawer" -variable demo_drawer
pack .drawers.open .drawers.set -side left
pack .drawers -padx 20 -pady 4 -anchor w

# Two columns, so that the whole demo fits a common screen: the plotting
# widgets go to the right of the rest.
frame .plots
pack .plots -side right -anchor n -before .title
pack .graph .bars .contour -in .plots -padx 20 -pady 4 -anchor w
foreach w {.graph .bars .contour} { raise $w .plots }

# Classic widgets restyled with the toolkit's backgrounds: a frame with a
# gradient, a button, a toggling push button and check and radio buttons.
kez::background create linear demo_classic_bg -lowcolor #c8d8ef -highcolor #f4f8fc
kez::tk::frame .classic -background demo_classic_bg -relief groove -borderwidth 2
kez::tk::button .classic.b -text "Press me" -background demo_classic_bg \
    -command { .classic.l configure -text "pressed at [clock format [clock seconds] -format %T]" }
kez::tk::pushbutton .classic.p -text "Toggle" -variable demo_toggle -value on
kez::tk::checkbutton .classic.c -text "Checked" -variable demo_check
kez::tk::radiobutton .classic.r1 -text "One" -variable demo_radio -value 1
kez::tk::radiobutton .classic.r2 -text "Two" -variable demo_radio -value 2
kez::tk::label .classic.l -text "::kez::tk"
.classic.r1 select
foreach w {.classic.p .classic.c .classic.r1 .classic.r2 .classic.l} {
    $w configure -background demo_classic_bg
}
pack .classic.b .classic.p .classic.c .classic.r1 .classic.r2 .classic.l \
    -in .classic -side left -padx 4
pack .classic -padx 20 -pady 4 -anchor w
# A classic scroll bar of ::kez::tk driving a list.
listbox .classic.list -height 3 -width 8 -yscrollcommand {.classic.sb set}
kez::tk::scrollbar .classic.sb -command {.classic.list yview}
.classic.list insert end {*}[lmap i [lsearch -all [lrepeat 20 x] x] {format "item %d" $i}]
pack .classic.list .classic.sb -in .classic -side left -fill y
# Busy windows: the button holds the classic widgets busy for two seconds,
# showing them shaded at 40 % behind a busy cursor.
kez::tk::button .classic.busy -text "Busy 2 s" -background demo_classic_bg -command {
    kez::busy hold .classic -opacity 40 -color #203050
    after 2000 { kez::busy forget .classic }
}
pack .classic.busy -in .classic -side left -padx 4
# A combo button posting a combo menu: a cascade of more colours, a check
# item and a separator; the choice shows in the button through the shared
# text variable.
frame .combo
kez::combobutton .combo.b -textvariable demo_colour -arrowon 1 -menu .combo.b.m
kez::combomenu .combo.b.m -textvariable demo_colour
foreach c {red green blue} {
    .combo.b.m add -text $c -accelerator [string toupper [string index $c 0]]
}
.combo.b.m add -type separator
.combo.b.m add -type checkbutton -text "bold" -variable demo_bold
kez::combomenu .combo.b.m.more -textvariable demo_colour
.combo.b.m.more listadd {cyan magenta yellow}
.combo.b.m add -type cascade -text "more" -menu .combo.b.m.more
set demo_colour red
label .combo.l -text "combo button:"
pack .combo.l .combo.b -side left -padx 4
# A second combo button posts a combo tree over a small tree of places;
# picking an entry shows its full path in the button.
kez::tree create ::demo_places
foreach {country cities} {France {Paris Lyon} Japan {Tokyo Osaka}} {
    set n [::demo_places insert root -label $country]
    foreach city $cities {
        ::demo_places insert $n -label $city
    }
}
kez::combobutton .combo.t -textvariable demo_place -arrowon 1 -menu .combo.t.tree
kez::combotree .combo.t.tree -tree ::demo_places -textvariable demo_place \
    -width 160
set demo_place /France/Paris
pack .combo.t -side left -padx 4
# A combo entry whose arrow posts a combo editor for a longer note;
# Control-Return hands the edited text back to the entry, Escape drops it.
kez::comboentry .combo.note -text "a note" -width 120 -menu .combo.note.ed \
    -postcommand {.combo.note.ed configure -text [.combo.note get]}
kez::comboeditor .combo.note.ed -width 240 -height {60 160} \
    -command {.combo.note configure -text}
pack .combo.note -side left -padx 4
pack .combo -padx 20 -pady 4 -anchor w

# A tabset: tabs on two tiers with close buttons and a "+" tab; the
# perforation under the selected tab tears its page off into a window.
kez::tabset .tabs -tiers 2 -closebutton 1 -tearoff 1 -width 420 -height 120 \
    -closecommand {apply {{i} { .tabs delete $i }}} \
    -selectbackground #f4f8fc -background #c8d8ef
foreach name {Alpha Beta Gamma Delta Epsilon Zeta} {
    label .tabs.page$name -text "The page of $name" -background #f4f8fc
    .tabs add $name -window .tabs.page$name -fill both
}
.tabs add +
pack .tabs -padx 20 -pady 4 -anchor w
# A scrollset: a text window with scroll bars that show only while the
# text does not fit.
kez::scrollset .scrolled -window .scrolled.t -xscrollbar .scrolled.xs \
    -yscrollbar .scrolled.ys -height 80 -width 420
text .scrolled.t -wrap none -width 40 -height 4
scrollbar .scrolled.xs
scrollbar .scrolled.ys
for {set i 1} {$i <= 30} {incr i} {
    .scrolled.t insert end "line $i of a text longer than its window [string repeat . 40]\n"
}
pack .scrolled -padx 20 -pady 4 -anchor w


# Hypertext: a text with a Tcl block that embeds a button in its line.
kez::htext .hyper -width 60# -height 3# -text {Hypertext with a %%
    button .hyper.b -text "button" -command {.hyper selection range 0 end}
    .hyper append .hyper.b
%% embedded in a line:
pressing it selects all the text (exported as PRIMARY).}
pack .hyper -padx 20 -pady 4 -anchor w
# An EPS canvas item: a small Encapsulated PostScript file with an EPSI
# preview, shown from its preview and embedded whole in the canvas's
# PostScript (.epsdemo postscript).
set demo_eps [file join [expr {[info exists ::env(TMPDIR)] ? $::env(TMPDIR) : "/tmp"}] kez_demo.eps]
set f [open $demo_eps w]
puts $f "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 8 4\n%%Title: (demo)\n%%EndComments"
puts $f "%%BeginPreview: 8 4 1 4\n% 0F\n% 3C\n% 3C\n% F0\n%%EndPreview"
puts $f "0 0 moveto 8 4 lineto stroke\n%%EOF"
close $f
canvas .epsdemo -width 120 -height 60 -background white
.epsdemo create eps 10 10 -file $demo_eps -width 96 -height 48
pack .epsdemo -padx 20 -pady 4 -anchor w

# An arc-ball controller: dragging in the canvas turns the wire cube; the
# rotation is the controller's matrix, read back after every drag.
canvas .cube -width 140 -height 140 -background white
set demo_ball [kez::arcball create -width 140 -height 140]
$demo_ball euler {20 30 0}
proc demo_draw_cube {} {
    set m [$::demo_ball matrix]
    .cube delete all
    set pts {}
    foreach {x y z} {-1 -1 -1 1 -1 -1 1 1 -1 -1 1 -1 -1 -1 1 1 -1 1 1 1 1 -1 1 1} {
        lappend pts [expr {70 + 35 * ([lindex $m 0]*$x + [lindex $m 1]*$y + [lindex $m 2]*$z)}] \
            [expr {70 - 35 * ([lindex $m 3]*$x + [lindex $m 4]*$y + [lindex $m 5]*$z)}]
    }
    foreach {a b} {0 1 1 2 2 3 3 0 4 5 5 6 6 7 7 4 0 4 1 5 2 6 3 7} {
        .cube create line {*}[lrange $pts [expr {2*$a}] [expr {2*$a+1}]] \
            {*}[lrange $pts [expr {2*$b}] [expr {2*$b+1}]] -width 2 -fill #305080
    }
}
bind .cube <ButtonPress-1> { set demo_drag [list %x %y] }
bind .cube <B1-Motion> {
    $demo_ball rotate {*}$demo_drag %x %y
    set demo_drag [list %x %y]
    demo_draw_cube
}
demo_draw_cube
pack .cube -in .plots -padx 20 -pady 4 -anchor w
# A tree view of a small file-like tree with a size column and a check
# box column: click to select, double-click or the buttons to open, the
# arrow keys to move, a click on a check box toggles it.
frame .tree
kez::tree create ::demo_files
kez::treeview .tree.v -tree ::demo_files -separator / -autocreate yes \
    -width 300 -height 140 -yscrollcommand {.tree.sb set}
scrollbar .tree.sb -command {.tree.v yview}
.tree.v column insert end size -title Size -justify right
.tree.v column insert end done -title Done
.tree.v style checkbox check -showvalue no
.tree.v column configure done -style check
foreach {path size} {
    src/base/kezInit.cpp 1200 src/base/kezHash.cpp 3400
    src/tree/kezTree.cpp 9100 docs/README 400 docs/guide/intro.txt 800
} {
    .tree.v insert end $path -data [list size $size done [expr {$size > 1000}]]
}
proc demo_toggle_done { w } {
    set cell [$w cell index current]
    if { [llength $cell] == 2 } {
        set node [lindex $cell 0]
        ::demo_files set $node done [expr { ![::demo_files get $node done 0] }]
    }
}
.tree.v bind CheckBoxStyle <ButtonRelease-1> { demo_toggle_done %W }
.tree.v open -recurse [.tree.v index -path src]
pack .tree.v -side left -fill both -expand 1
pack .tree.sb -side left -fill y
pack .tree -padx 20 -pady 4 -anchor w -fill x
# A table view of a small data table: click, Shift-click and Control-click
# select rows, the arrow keys move the focus cell, the wheel scrolls.
frame .tview
kez::datatable create demo_table
foreach c {name size kind} {
    demo_table column create -label $c
}
foreach {name size kind} {
    kezInit.cpp 1200 source kezHash.cpp 3400 source kezTree.cpp 9100 source
    README 400 text intro.txt 800 text logo.png 5230 image
} {
    set r [demo_table row create]
    demo_table set $r name $name $r size $size $r kind $kind
}
kez::tableview .tview.v -table demo_table -width 260 -height 140 \
    -selectmode multiple -yscrollcommand {.tview.sb set}
# A check box column toggled by a click; dragging a title's right edge
# resizes its column.
demo_table column create -label keep
foreach r [demo_table row names] {
    demo_table set $r keep 1
}
.tview.v style create checkbox demo_check -showvalue no
.tview.v column configure keep -style demo_check -weight 0
# A click on a column title sorts the rows by that column (sizes as
# numbers); a second click on it reverses the order.
demo_table column type size long
proc demoSortBy {w col} {
    if {[$w sort cget -mark] eq $col} {
        $w sort configure -decreasing [expr {![$w sort cget -decreasing]}]
    } else {
        $w sort configure -columns $col -mark $col -decreasing 0
    }
    $w sort once
}
.tview.v configure -columncommand demoSortBy
scrollbar .tview.sb -command {.tview.v yview}
pack .tview.v -side left -fill both -expand 1
pack .tview.sb -side left -fill y
pack .tview -padx 20 -pady 4 -anchor w -fill x
# A list view fed from the same data table: icons by kind, the layout
# chosen with the buttons; click, Shift-click and Control-click select,
# the arrow keys move in the layout, double-click invokes.
frame .lview
foreach {kind colour} {source 0xff3a7bd5 text 0xff8a8a8a image 0xffd58a3a} {
    image create picture demo_icon_$kind -width 12 -height 12
    demo_icon_$kind blank 0x00000000
    demo_icon_$kind draw rectangle 1 1 -width 10 -height 10 -color $colour \
        -linewidth 0
    image create picture demo_bigicon_$kind -width 32 -height 32
    demo_bigicon_$kind blank 0x00000000
    demo_bigicon_$kind draw rectangle 2 2 -width 28 -height 28 \
        -color $colour -linewidth 0
}
demo_table column create -label icon
demo_table column create -label bigicon
foreach r [demo_table row names] {
    set kind [demo_table get $r kind]
    demo_table set $r icon demo_icon_$kind $r bigicon demo_bigicon_$kind
}
kez::listview .lview.v -width 260 -height 110 -selectmode multiple \
    -xscrollcommand {.lview.sb set}
.lview.v table attach demo_table -text name -icon icon -bigicon bigicon \
    -type kind
scrollbar .lview.sb -orient horizontal -command {.lview.v xview}
frame .lview.modes
foreach mode {columns row rows icons} {
    radiobutton .lview.modes.$mode -text $mode -value $mode \
        -variable demo_lview_mode \
        -command {.lview.v configure -layoutmode $demo_lview_mode}
    pack .lview.modes.$mode -side left
}
set demo_lview_mode columns
pack .lview.modes -side top -anchor w
pack .lview.v -side top -fill both -expand 1
pack .lview.sb -side top -fill x
pack .lview -padx 20 -pady 4 -anchor w -fill x
