# A first look at kezwish: the toolkit's widgets and commands at work, one
# page of a tabset each (plots, pictures and formats, views, drop-downs and
# entries, containers, desktop), every page sized for a 1280 x 1024 screen.
#
# With KEZ_DEMO_SNAPSHOT_DIR set, the demo shows each page in turn, checks
# that its widgets are mapped and inside the screen, saves a screenshot of
# the screen as demo-<page>.png in that directory and exits (status 1 when
# a check failed).
wm title . "kez $kez_version demo"
wm geometry . +0+0

frame .head
label .head.title -text "kez $kez_patchLevel" -font {Helvetica 18 bold}
label .head.info -justify left -text "script library: $kez_library\npackages:\
    kez_tcl [package present kez_tcl], kez_tk [package present kez_tk]"
pack .head.title .head.info -side left -padx 10 -pady 2
pack .head -side top -fill x

# The pages: a tabset of our own, each page a frame of it.
set demo_pages {
    plots      "Plots"
    pictures   "Pictures and formats"
    views      "Views"
    dropdowns  "Drop-downs and entries"
    containers "Containers"
    desktop    "Desktop"
}
kez::tabset .nb -side top -tearoff 0 -background #c8d8ef -selectbackground #f4f8fc \
    -font {Helvetica 11 bold}
foreach {page text} $demo_pages {
    frame .nb.$page -background #f4f8fc
    .nb add $page -text $text -window .nb.$page -fill both -padx 4 -pady 4
}
pack .nb -side top -fill both -expand 1

# A titled section of a page.
proc demo_section { w title args } {
    labelframe $w -text $title -font {Helvetica 10 bold} -padx 6 -pady 4 {*}$args
    return $w
}

# ---------------------------------------------------------------------------
# Plots.
set p .nb.plots
frame $p.left -background #f4f8fc
frame $p.right -background #f4f8fc
pack $p.left $p.right -side left -anchor n -padx 4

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
label $p.left.vec -background #f4f8fc -text [format \
    "vector of %d samples: mean %.3f, sdev %.3f, min %.3f, max %.3f, peak at %.1f Hz" \
    [demo_y length] [kez::vector expr mean(demo_y)] [kez::vector expr sdev(demo_y)] \
    [demo_y minimum] [demo_y maximum] [demo_f value get $peak]]
pack $p.left.vec -anchor w

# A graph: the sampled sine as a line element, with titled axes and
# crosshairs that follow the pointer.
set g $p.left.graph
kez::graph $g -width 620 -height 400 -title "A graph" -plotbackground #f8f8f0
$g element create sine -xdata demo_t -ydata demo_y -symbol none
$g xaxis configure -title "time (s)"
$g yaxis configure -title "value"
# Elements and pens: a few samples read from a data table column, drawn
# with a pen chosen by each point's weight; the table change redraws them.
set demo_tab [kez::datatable create]
$demo_tab column create -label t -type double
$demo_tab column create -label v -type double
foreach t {0.1 0.3 0.5 0.7 0.9} {
    set r [$demo_tab row create]
    $demo_tab set $r t $t $r v [expr {sin(6.2832 * $t) / 2}]
}
set demo_last_row $r
$g pen create heavy -color #c0504d -symbol square -pixels 8 -linewidth 0
$g element create samples -x [list $demo_tab t] -y [list $demo_tab v] \
    -linewidth 0 -symbol circle -weights {0 1 0 1 0} -styles {{heavy 1 1}}
$demo_tab set $r v 0.5
# Line elements: the samples again as a natural spline with y error bars
# and a filled area, and a dashed stepped line with value labels.
$g element create smooth -x [list $demo_tab t] -y [list $demo_tab v] \
    -smooth natural -symbol diamond -pixels 7 -yerror {0.1 0.1 0.1 0.1 0.1} \
    -errorbarcolor #c0504d -errorbarcapwith 6 -color #4f81bd -areabackground #dbe5f1
$g element create steps -x {0.1 0.3 0.5 0.7 0.9} -y {-0.4 -0.2 0 -0.3 -0.1} \
    -smooth step -dashes {4 2} -symbol none -showvalues y -valueformat %.1f
# Axes: grid lines across the plot, and a time axis of three days on top.
$g yaxis configure -grid 1
$g x2axis configure -hide 0 -scale time -min [clock seconds] \
    -max [expr {[clock seconds] + 3 * 86400}]
$g crosshairs configure -color #c0504d
$g crosshairs on
bind $g <Motion> {%W crosshairs configure -position @%x,%y}
# Markers: a shaded band under the curve across the whole y range, and a
# note at the top left corner of the plot.
$g marker create rectangle -coords {0.5 -Inf 1.0 Inf} -fill #e4ecf7 \
    -outline {} -under 1
$g marker create text -coords {-Inf Inf} -anchor nw -text "marker band"
# The legend sits in the plot area; clicking an entry selects it and
# exports its name as the PRIMARY selection.
$g legend configure -position plotarea -anchor ne -raised yes \
    -exportselection yes
$g legend bind all <ButtonPress-1> {
    %W legend selection clearall
    %W legend selection set current
}
pack $g -anchor w -pady 2
# The scale writes the last sample into the data table: the elements that
# read the table redraw.
scale $p.left.sample -orient horizontal -from -1 -to 1 -resolution 0.05 \
    -length 620 -label "last sample, written into the data table" \
    -background #f4f8fc -command {apply {{v} { $::demo_tab set $::demo_last_row v $v }}}
$p.left.sample set 0.5
pack $p.left.sample -anchor w

# A barchart: two series per quarter stacked, the upper one labelled.
kez::barchart $p.left.bars -width 620 -height 260 -title "A barchart" -barmode stacked
$p.left.bars element create north -x {1 2 3 4} -y {3 5 4 6} -color #4f81bd -label North
$p.left.bars element create south -x {1 2 3 4} -y {2 1 3 2} -color #c0504d -label South \
    -showvalues y -valueformat %.0f
pack $p.left.bars -anchor w -pady 2

# A contour plot: a field over a regular mesh, its colour map and isolines.
kez::mesh create regular demo_grid -x {0 1 21} -y {0 1 21}
kez::palette create demo_ramp -colordata {40 60 160  90 170 220  250 230 120  200 60 40}
set demo_field {}
foreach {i x y} [join [kez::mesh vertices demo_grid]] {
    lappend demo_field [expr {sin(6.0 * $x) * cos(4.0 * $y)}]
}
kez::contour $p.right.contour -width 560 -height 420 -title "A contour plot"
$p.right.contour axis configure z -palette demo_ramp
$p.right.contour legend configure -hide yes
$p.right.contour element create field -mesh demo_grid -values $demo_field
$p.right.contour element isoline steps field 7
pack $p.right.contour -anchor w -pady 2

# A stripchart fed by a timer: the x axis follows the newest samples.
kez::vector create ::demo_strip_x
kez::vector create ::demo_strip_y
kez::stripchart $p.right.strip -width 560 -height 300 -title "A stripchart"
$p.right.strip element create live -xdata demo_strip_x -ydata demo_strip_y \
    -symbol none -color #4f81bd
$p.right.strip xaxis configure -autorange 20 -shiftby 5 -title "seconds"
set demo_strip_t 0
proc demo_strip_tick {} {
    global demo_strip_t
    ::demo_strip_x append $demo_strip_t
    ::demo_strip_y append [expr {sin($demo_strip_t / 2.0) + 0.3 * rand()}]
    set demo_strip_t [expr {$demo_strip_t + 0.25}]
    after 250 demo_strip_tick
}
demo_strip_tick
pack $p.right.strip -anchor w -pady 2

# ---------------------------------------------------------------------------
# Pictures and formats.
set p .nb.pictures

# Palettes: every known palette drawn as a colour strip.
demo_section $p.pal "Palettes" -background #f4f8fc
set i 0
foreach name [lrange [lsort [kez::palette names]] 0 17] {
    image create picture demo_pal_$i -width 260 -height 14
    kez::palette draw $name demo_pal_$i
    label $p.pal.n$i -text $name -background #f4f8fc -anchor w
    label $p.pal.i$i -image demo_pal_$i -borderwidth 0
    grid $p.pal.n$i -row [expr {$i % 9}] -column [expr {2 * ($i / 9)}] -sticky w -padx 4
    grid $p.pal.i$i -row [expr {$i % 9}] -column [expr {2 * ($i / 9) + 1}] -sticky w -pady 1
    incr i
}
grid $p.pal -row 0 -column 0 -sticky nw -padx 4 -pady 4

# Drawing: antialiased shapes with a shadow drawn onto a picture, and a
# copy of it rotated and blurred by the scales.
demo_section $p.draw "Drawing, rotating and blurring" -background #f4f8fc
image create picture demo_art -width 480 -height 140
demo_art blank white
demo_art draw rectangle 10 10 -width 130 -height 100 -color 0xff4f81bd -radius 8 -shadow 4
demo_art draw circle 240 65 50 -color 0xffc0504d -antialiased 1
demo_art draw polygon -coords {340 120 400 15 460 120} -color 0xff9bbb59 -antialiased 1
image create picture demo_turned -width 200 -height 200
label $p.draw.art -image demo_art -borderwidth 0
label $p.draw.turned -image demo_turned -borderwidth 0 -width 200 -height 200
set demo_angle 30
set demo_blur 0
scale $p.draw.angle -orient horizontal -from 0 -to 360 -label "rotate" \
    -variable demo_angle -background #f4f8fc -length 220 -command {apply {{args} demo_turn}}
scale $p.draw.blur -orient horizontal -from 0 -to 8 -label "blur" \
    -variable demo_blur -background #f4f8fc -length 220 -command {apply {{args} demo_turn}}
image create picture demo_small
demo_small resample demo_art -width 180 -height 52
proc demo_turn {} {
    image create picture demo_tmp
    demo_tmp rotate demo_small $::demo_angle
    if { $::demo_blur > 0 } {
        demo_turned blur demo_tmp $::demo_blur
    } else {
        demo_turned copy demo_tmp
    }
    image delete demo_tmp
}
demo_turn
grid $p.draw.art -row 0 -column 0 -columnspan 2 -sticky w
grid $p.draw.turned -row 0 -column 2 -rowspan 2 -padx 8
grid $p.draw.angle -row 1 -column 0 -sticky w
grid $p.draw.blur -row 1 -column 1 -sticky w
grid $p.draw -row 0 -column 1 -sticky nw -padx 4 -pady 4

# Formats: one picture written in each format and read back; the ICO
# format is a module loaded on first use.
demo_section $p.fmt "Formats: written and read back" -background #f4f8fc
image create picture demo_src -width 96 -height 72
demo_src blank 0xffffffff
kez::palette draw viridis demo_src
demo_src draw circle 48 36 24 -color 0xffc0504d -antialiased 1
demo_src draw rectangle 8 8 -width 30 -height 20 -color 0xff4f81bd -linewidth 0
set i 0
foreach fmt {png jpg gif tif bmp tga xpm pbm ico} {
    image create picture demo_fmt_$fmt
    if { [catch {
        set data [demo_src export $fmt]
        demo_fmt_$fmt import $fmt -data $data
        set text "$fmt\n[string length $data] bytes"
    } msg] } {
        set text "$fmt\n$msg"
    }
    label $p.fmt.l$i -image demo_fmt_$fmt -text $text -compound top \
        -background #f4f8fc -wraplength 110
    grid $p.fmt.l$i -row 0 -column $i -padx 6 -pady 2
    incr i
}
grid $p.fmt -row 1 -column 0 -columnspan 2 -sticky nw -padx 4 -pady 4

# Text drawn into a picture by the text module: anchored, rotated and
# shadowed.
demo_section $p.text "Text drawn into a picture" -background #f4f8fc
image create picture demo_text -width 600 -height 150
demo_text blank 0xfff8f8f0
if { [catch {
    demo_text draw text "kez pictures" 20 20 -anchor nw -size 28 -color 0xff305080 \
        -shadow {-offset 3 -width 3}
    demo_text draw text "rotated" 480 120 -anchor center -size 18 -rotate 30 -color 0xffc0504d
    demo_text draw text "UTF-8: \u00e4\u00f6\u00fc \u20ac" 20 100 -anchor nw -size 18
} msg] } {
    demo_text draw text $msg 10 10 -anchor nw
}
label $p.text.l -image demo_text -borderwidth 0
pack $p.text.l
grid $p.text -row 2 -column 0 -columnspan 2 -sticky nw -padx 4 -pady 4

# ---------------------------------------------------------------------------
# Views.
set p .nb.views

# A tree view of a small file-like tree with a size column and a check
# box column: click to select, double-click or the buttons to open, the
# arrow keys to move, a click on a check box toggles it.
demo_section $p.tree "A tree view" -background #f4f8fc
kez::tree create ::demo_files
set tv $p.tree.v
kez::treeview $tv -tree ::demo_files -separator / -autocreate yes \
    -width 560 -height 380 -yscrollcommand [list $p.tree.sb set]
scrollbar $p.tree.sb -command [list $tv yview]
$tv column insert end size -title Size -justify right
$tv column insert end done -title Done
$tv style checkbox check -showvalue no
$tv column configure done -style check
foreach {path size} {
    src/base/kezInit.cpp 1200 src/base/kezHash.cpp 3400 src/base/kezPool.cpp 2100
    src/tree/kezTree.cpp 9100 src/tree/kezTreeCmd.cpp 7300
    src/vector/kezVector.cpp 12000 src/vector/kezVecMath.cpp 5400
    docs/README 400 docs/guide/intro.txt 800 docs/guide/views.txt 1500
    library/kezTreeView.tcl 2600 library/kezTabset.tcl 1900
} {
    $tv insert end $path -data [list size $size done [expr {$size > 1000}]]
}
proc demo_toggle_done { w } {
    set cell [$w cell index current]
    if { [llength $cell] == 2 } {
        set node [lindex $cell 0]
        ::demo_files set $node done [expr { ![::demo_files get $node done 0] }]
    }
}
$tv bind CheckBoxStyle <ButtonRelease-1> { demo_toggle_done %W }
$tv open -recurse [$tv index -path src]
pack $tv -side left -fill both -expand 1
pack $p.tree.sb -side left -fill y
grid $p.tree -row 0 -column 0 -sticky nw -padx 4 -pady 4

# A table view of a small data table: click, Shift-click and Control-click
# select rows, the arrow keys move the focus cell, the wheel scrolls.
demo_section $p.table "A table view" -background #f4f8fc
kez::datatable create demo_table
foreach c {name size kind} {
    demo_table column create -label $c
}
foreach {name size kind} {
    kezInit.cpp 1200 source kezHash.cpp 3400 source kezTree.cpp 9100 source
    kezPool.cpp 2100 source kezVector.cpp 12000 source
    README 400 text intro.txt 800 text views.txt 1500 text
    logo.png 5230 image icons.png 880 image banner.jpg 14200 image
} {
    set r [demo_table row create]
    demo_table set $r name $name $r size $size $r kind $kind
}
set tb $p.table.v
kez::tableview $tb -table demo_table -width 560 -height 380 \
    -selectmode multiple -yscrollcommand [list $p.table.sb set]
# A check box column toggled by a click; dragging a title's right edge
# resizes its column.
demo_table column create -label keep
foreach r [demo_table row names] {
    demo_table set $r keep 1
}
$tb style create checkbox demo_check -showvalue no
$tb column configure keep -style demo_check -weight 0
# A click on a column title sorts the rows by that column (sizes as
# numbers); a second click on it reverses the order.
demo_table column type size long
proc demoSortBy {w col} {
    # The mark holds the column's index: compared as columns, not words.
    set mark [$w sort cget -mark]
    if {$mark ne "" && [$w column index $mark] == [$w column index $col]} {
        $w sort configure -decreasing [expr {![$w sort cget -decreasing]}]
    } else {
        $w sort configure -columns $col -mark $col -decreasing 0
    }
    $w sort once
}
$tb configure -columncommand demoSortBy
scrollbar $p.table.sb -command [list $tb yview]
pack $tb -side left -fill both -expand 1
pack $p.table.sb -side left -fill y
grid $p.table -row 0 -column 1 -sticky nw -padx 4 -pady 4

# A list view fed from the same data table: icons by kind, the layout
# chosen with the buttons; click, Shift-click and Control-click select,
# the arrow keys move in the layout, double-click invokes.
demo_section $p.list "A list view" -background #f4f8fc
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
set lv $p.list.v
kez::listview $lv -width 1160 -height 220 -selectmode multiple \
    -xscrollcommand [list $p.list.sb set]
$lv table attach demo_table -text name -icon icon -bigicon bigicon -type kind
scrollbar $p.list.sb -orient horizontal -command [list $lv xview]
frame $p.list.modes -background #f4f8fc
foreach mode {columns row rows icons} {
    radiobutton $p.list.modes.$mode -text $mode -value $mode \
        -variable demo_lview_mode -background #f4f8fc \
        -command [list apply {{lv} { $lv configure -layoutmode $::demo_lview_mode }} $lv]
    pack $p.list.modes.$mode -side left
}
set demo_lview_mode columns
# The icon columns are the list view's; the table view leaves them out.
$tb column hide icon bigicon
pack $p.list.modes -side top -anchor w
pack $lv -side top -fill both -expand 1
pack $p.list.sb -side top -fill x
grid $p.list -row 1 -column 0 -columnspan 2 -sticky nw -padx 4 -pady 4

# ---------------------------------------------------------------------------
# Drop-downs and entries.
set p .nb.dropdowns

# A combo button posting a combo menu: a cascade of more colours, a check
# item and a separator; the choice shows in the button through the shared
# text variable.
demo_section $p.menu "A combo button and its combo menu" -background #f4f8fc
kez::combobutton $p.menu.b -textvariable demo_colour -arrowon 1 -menu $p.menu.b.m \
    -width 160
kez::combomenu $p.menu.b.m -textvariable demo_colour
foreach c {red green blue} {
    $p.menu.b.m add -text $c -accelerator [string toupper [string index $c 0]]
}
$p.menu.b.m add -type separator
$p.menu.b.m add -type checkbutton -text "bold" -variable demo_bold
kez::combomenu $p.menu.b.m.more -textvariable demo_colour
$p.menu.b.m.more listadd {cyan magenta yellow}
$p.menu.b.m add -type cascade -text "more" -menu $p.menu.b.m.more
set demo_colour red
label $p.menu.l -textvariable demo_colour -background #f4f8fc -width 12
label $p.menu.hint -background #f4f8fc -justify left -text \
    "Press the button: the menu's choice shows in the button\nand in the label\
     beside it (one text variable)."
pack $p.menu.b $p.menu.l -side left -padx 6
pack $p.menu.hint -side left -padx 12
grid $p.menu -row 0 -column 0 -sticky nw -padx 4 -pady 4

# A second combo button posts a combo tree over a small tree of places;
# picking an entry shows its full path in the button.
demo_section $p.tree "A combo button and its combo tree" -background #f4f8fc
kez::tree create ::demo_places
foreach {country cities} {
    France {Paris Lyon Marseille} Japan {Tokyo Osaka Kyoto} Peru {Lima Cusco}
} {
    set n [::demo_places insert root -label $country]
    foreach city $cities {
        ::demo_places insert $n -label $city
    }
}
kez::combobutton $p.tree.t -textvariable demo_place -arrowon 1 -menu $p.tree.t.tree \
    -width 200
kez::combotree $p.tree.t.tree -tree ::demo_places -textvariable demo_place \
    -width 200
set demo_place /France/Paris
pack $p.tree.t -side left -padx 6
label $p.tree.hint -background #f4f8fc -text "Open a country and pick a city." 
pack $p.tree.hint -side left -padx 12
grid $p.tree -row 1 -column 0 -sticky nw -padx 4 -pady 4

# A combo entry whose arrow posts a combo editor for a longer note;
# Control-Return hands the edited text back to the entry, Escape drops it.
demo_section $p.note "A combo entry and its combo editor" -background #f4f8fc
kez::comboentry $p.note.e -text "a note" -width 300 -menu $p.note.e.ed \
    -postcommand [list apply {{e} { $e.ed configure -text [$e get] }} $p.note.e]
kez::comboeditor $p.note.e.ed -width 360 -height {80 200} \
    -command [list $p.note.e configure -text]
label $p.note.hint -background #f4f8fc -justify left -text \
    "The arrow opens an editor for a longer text:\nControl-Return keeps the\
     edit, Escape drops it."
pack $p.note.e -side left -padx 6
pack $p.note.hint -side left -padx 12
grid $p.note -row 2 -column 0 -sticky nw -padx 4 -pady 4

# Text entries: one with an icon and a clear button, echoed through its
# text variable, and one that shows its text as stars.
demo_section $p.entries "Text entries" -background #f4f8fc
set demo_find "type here"
kez::textentry $p.entries.find -textvariable demo_find -clearbutton 1 \
    -icon demo_icon_source -width 260
label $p.entries.echo -background #f4f8fc -width 24 -anchor w -textvariable demo_find
kez::textentry $p.entries.secret -text "a secret" -show * -width 160
pack $p.entries.find $p.entries.echo $p.entries.secret -side left -padx 6
grid $p.entries -row 3 -column 0 -sticky nw -padx 4 -pady 4

# ---------------------------------------------------------------------------
# Containers.
set p .nb.containers

# A paneset: three panes side by side; drag a sash to move space between
# its neighbours.
demo_section $p.panes "A paneset: drag a sash" -background #f4f8fc
kez::paneset $p.panes.set -width 560 -height 120
foreach {name color} {left #dbe5f1 middle #f2dcdb right #ebf1de} {
    label $p.panes.set.$name -text $name -background $color
    $p.panes.set add $name -window $p.panes.set.$name
}
pack $p.panes.set
grid $p.panes -row 0 -column 0 -sticky nw -padx 4 -pady 4

# A filmstrip: twelve frames in a strip longer than its window; the
# buttons bring the previous and next frame into view with an animation.
demo_section $p.films "A filmstrip" -background #f4f8fc
kez::filmstrip $p.films.strip -width 480 -height 70 -animate 1
for {set i 1} {$i <= 12} {incr i} {
    label $p.films.strip.l$i -text "frame $i" -width 12 -relief groove \
        -background [lindex {#dbe5f1 #f2dcdb #ebf1de} [expr {$i % 3}]]
    $p.films.strip add -window $p.films.strip.l$i -showgrip 1
}
button $p.films.prev -text < -command [list $p.films.strip see previous]
button $p.films.next -text > -command [list $p.films.strip see next]
pack $p.films.prev $p.films.strip $p.films.next -side left
grid $p.films -row 1 -column 0 -sticky nw -padx 4 -pady 4

# A drawerset: a drawer slides in from the right over the base window; the
# checkbutton's variable opens and closes it.
demo_section $p.drawers "A drawerset" -background #f4f8fc
kez::drawerset $p.drawers.set -width 480 -height 110 -animate 1 \
    -window $p.drawers.set.base
label $p.drawers.set.base -text "the base window" -background #f8f8f0
label $p.drawers.set.tools -text "a drawer" -background #dbe5f1 -width 16
$p.drawers.set add tools -window $p.drawers.set.tools -fill y -variable demo_drawer
checkbutton $p.drawers.open -text "open the drawer" -variable demo_drawer \
    -background #f4f8fc
pack $p.drawers.open $p.drawers.set -side left
grid $p.drawers -row 2 -column 0 -sticky nw -padx 4 -pady 4

# A tabset: tabs on two tiers with close buttons and a "+" tab; the
# perforation under the selected tab tears its page off into a window.
demo_section $p.tabs "A tabset: two tiers, close buttons, tear-off" -background #f4f8fc
set t $p.tabs.set
kez::tabset $t -tiers 2 -closebutton 1 -tearoff 1 -width 520 -height 200 \
    -closecommand [list apply {{t i} { $t delete $i }} $t] \
    -selectbackground #f4f8fc -background #c8d8ef
foreach name {Alpha Beta Gamma Delta Epsilon Zeta} {
    label $t.page$name -text "The page of $name" -background #f4f8fc
    $t add $name -window $t.page$name -fill both
}
$t add +
pack $t
grid $p.tabs -row 0 -column 1 -rowspan 2 -sticky nw -padx 4 -pady 4

# A scrollset: a text window with scroll bars that show only while the
# text does not fit.
demo_section $p.scroll "A scrollset" -background #f4f8fc
set s $p.scroll.set
kez::scrollset $s -window $s.t -xscrollbar $s.xs -yscrollbar $s.ys \
    -height 200 -width 520
text $s.t -wrap none -width 40 -height 4
scrollbar $s.xs
scrollbar $s.ys
for {set i 1} {$i <= 30} {incr i} {
    $s.t insert end "line $i of a text longer than its window [string repeat . 40]\n"
}
pack $s
grid $p.scroll -row 2 -column 1 -rowspan 2 -sticky nw -padx 4 -pady 4

# The table geometry manager: a small form in a grid with a spanning
# title, a weighted column that takes the extra width, and the layout
# script that would restore it.
demo_section $p.form "A form laid out by the table geometry manager" -background #f4f8fc
set f $p.form.tbl
frame $f -relief groove -borderwidth 2
label $f.title -text "A table layout" -font {Helvetica 12 bold}
label $f.nl -text "name:"
entry $f.name
label $f.ml -text "mail:"
entry $f.mail
button $f.ok -text OK
kez::table $f -padx 4 -pady 4 \
    $f.title 0,0 -columnspan 2 -fill x \
    $f.nl 1,0 -anchor e $f.name 1,1 -fill x \
    $f.ml 2,0 -anchor e $f.mail 2,1 -fill x \
    $f.ok 3,1 -anchor e
kez::table configure $f c0 -weight 0
kez::table configure $f c1 -width {300 {} {}}
pack $f -fill x
label $p.form.save -background #f4f8fc \
    -text "layout script: [llength [split [kez::table save $f] \n]] lines"
pack $p.form.save -anchor w
# The table editor draws that grid: its lines, pads and sizing widgets.
button $p.form.grid -text "Show the table's grid" -command [list kez::ted edit $f]
pack $p.form.grid -anchor w
grid $p.form -row 3 -column 0 -sticky nw -padx 4 -pady 4

# ---------------------------------------------------------------------------
# Desktop.
set p .nb.desktop

# Utility commands of the Tcl half.
demo_section $p.utils "Utility commands" -background #f4f8fc
set cmds [lsort [info commands ::kez::*]]
label $p.utils.cmds -background #f4f8fc -justify left -wraplength 560 \
    -text "commands in ::kez: [join [lmap c $cmds {namespace tail $c}] {, }]"
label $p.utils.time -background #f4f8fc \
    -text "now: [kez::timestamp format [clock seconds]]"
label $p.utils.crc -background #f4f8fc -text "crc32 of \"kez\": [kez::crc32 -data kez]"
label $p.utils.b64 -background #f4f8fc -text "base64 of \"kez\": [kez::base64 encode kez]"
label $p.utils.run -background #f4f8fc \
    -text "bgexec echo: [kez::bgexec status echo hello from a child process]"
pack $p.utils.cmds $p.utils.time $p.utils.crc $p.utils.b64 $p.utils.run -anchor w
grid $p.utils -row 0 -column 0 -sticky nw -padx 4 -pady 4

# Classic widgets restyled with the toolkit's backgrounds: a frame with a
# gradient, a button, a toggling push button and check and radio buttons.
demo_section $p.classic "Classic widgets, busy windows" -background #f4f8fc
set c $p.classic.f
kez::background create linear demo_classic_bg -lowcolor #c8d8ef -highcolor #f4f8fc
kez::tk::frame $c -background demo_classic_bg -relief groove -borderwidth 2
kez::tk::button $c.b -text "Press me" -background demo_classic_bg \
    -command [list apply {{l} { $l configure -text "pressed at [clock format [clock seconds] -format %T]" }} $c.l]
kez::tk::pushbutton $c.p -text "Toggle" -variable demo_toggle -value on
kez::tk::checkbutton $c.c -text "Checked" -variable demo_check
kez::tk::radiobutton $c.r1 -text "One" -variable demo_radio -value 1
kez::tk::radiobutton $c.r2 -text "Two" -variable demo_radio -value 2
kez::tk::label $c.l -text "::kez::tk" -width 18
$c.r1 select
foreach w [list $c.p $c.c $c.r1 $c.r2 $c.l] {
    $w configure -background demo_classic_bg
}
pack $c.b $c.p $c.c $c.r1 $c.r2 $c.l -side left -padx 4
# A classic scroll bar of ::kez::tk driving a list.
listbox $c.list -height 3 -width 8 -yscrollcommand [list $c.sb set]
kez::tk::scrollbar $c.sb -command [list $c.list yview]
$c.list insert end {*}[lmap i [lsearch -all [lrepeat 20 x] x] {format "item %d" $i}]
pack $c.list $c.sb -side left -fill y
# Busy windows: the button holds the classic widgets busy for two seconds,
# showing them shaded at 40 % behind a busy cursor.
kez::tk::button $c.busy -text "Busy 2 s" -background demo_classic_bg -command [list apply {{c} {
    kez::busy hold $c -opacity 40 -color #203050
    after 2000 [list kez::busy forget $c]
}} $c]
pack $c.busy -side left -padx 4
pack $c
grid $p.classic -row 1 -column 0 -sticky nw -padx 4 -pady 4

# Hypertext: a text with a Tcl block that embeds a button in its line.
demo_section $p.hyper "Hypertext" -background #f4f8fc
kez::htext $p.hyper.h -width 70# -height 4# -text [string map [list @W $p.hyper.h] {Hypertext with a %%
    button @W.b -text "button" -command {@W selection range 0 end}
    @W append @W.b
%% embedded in a line:
pressing it selects all the text (exported as PRIMARY).}]
pack $p.hyper.h
grid $p.hyper -row 2 -column 0 -sticky nw -padx 4 -pady 4

# An EPS canvas item: a small Encapsulated PostScript file with an EPSI
# preview, shown from its preview and embedded whole in the canvas's
# PostScript.
demo_section $p.eps "An EPS canvas item" -background #f4f8fc
set demo_eps [file join [expr {[info exists ::env(TMPDIR)] ? $::env(TMPDIR) : "/tmp"}] kez_demo.eps]
set fd [open $demo_eps w]
puts $fd "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 8 4\n%%Title: (demo)\n%%EndComments"
puts $fd "%%BeginPreview: 8 4 1 4\n% 0F\n% 3C\n% 3C\n% F0\n%%EndPreview"
puts $fd "0 0 moveto 8 4 lineto stroke\n%%EOF"
close $fd
canvas $p.eps.c -width 200 -height 100 -background white
$p.eps.c create eps 10 10 -file $demo_eps -width 180 -height 80
pack $p.eps.c
frame $p.side -background #f4f8fc
grid $p.side -row 0 -column 1 -rowspan 3 -sticky nw
pack $p.eps -in $p.side -anchor w -padx 4 -pady 4

# An arc-ball controller: dragging in the canvas turns the wire cube; the
# rotation is the controller's matrix, read back after every drag.
demo_section $p.cube "An arc-ball controller: drag the cube" -background #f4f8fc
set demo_cube $p.cube.c
canvas $demo_cube -width 240 -height 240 -background white
set demo_ball [kez::arcball create -width 240 -height 240]
$demo_ball euler {20 30 0}
proc demo_draw_cube {} {
    set m [$::demo_ball matrix]
    $::demo_cube delete all
    set pts {}
    foreach {x y z} {-1 -1 -1 1 -1 -1 1 1 -1 -1 1 -1 -1 -1 1 1 -1 1 1 1 1 -1 1 1} {
        lappend pts [expr {120 + 60 * ([lindex $m 0]*$x + [lindex $m 1]*$y + [lindex $m 2]*$z)}] \
            [expr {120 - 60 * ([lindex $m 3]*$x + [lindex $m 4]*$y + [lindex $m 5]*$z)}]
    }
    foreach {a b} {0 1 1 2 2 3 3 0 4 5 5 6 6 7 7 4 0 4 1 5 2 6 3 7} {
        $::demo_cube create line {*}[lrange $pts [expr {2*$a}] [expr {2*$a+1}]] \
            {*}[lrange $pts [expr {2*$b}] [expr {2*$b+1}]] -width 2 -fill #305080
    }
}
bind $demo_cube <ButtonPress-1> { set demo_drag [list %x %y] }
bind $demo_cube <B1-Motion> {
    $demo_ball rotate {*}$demo_drag %x %y
    set demo_drag [list %x %y]
    demo_draw_cube
}
demo_draw_cube
pack $demo_cube
pack $p.cube -in $p.side -anchor w -padx 4 -pady 4
# Made before the column frame they are packed in, so raised above it.
raise $p.eps $p.side
raise $p.cube $p.side

# ---------------------------------------------------------------------------
# The tour of the pages for screenshots and checks.

# The windows of a page that must show: every descendant, except those a
# filmstrip, drawerset, tabset or scrollset shows by scrolling or on
# demand (the container itself is checked), a paneset's sashes (the last
# pane has none to show) and the drop-downs, posted on demand as windows
# of their own.
proc demo_page_windows { w } {
    set out {}
    foreach child [winfo children $w] {
        if { [winfo toplevel $child] ne [winfo toplevel $w] ||
             [string match *Sash [winfo class $child]] } {
            continue
        }
        lappend out $child
        if { ![string match *Filmstrip [winfo class $child]] &&
             ![string match *Drawerset [winfo class $child]] &&
             ![string match *Tabset [winfo class $child]] &&
             ![string match *Scrollset [winfo class $child]] } {
            lappend out {*}[demo_page_windows $child]
        }
    }
    return $out
}

# Returns the problems of the page PAGE shown, with the windows POSTED on
# it: windows not mapped, or reaching outside the screen; and the number of
# windows checked.
proc demo_check_page { page {posted {}} } {
    set sw [winfo screenwidth .]
    set sh [winfo screenheight .]
    set bad {}
    set windows [concat [demo_page_windows .nb.$page] $posted]
    foreach w $windows {
        if { ![winfo viewable $w] } {
            lappend bad "$w is not mapped"
            continue
        }
        set x [winfo rootx $w]
        set y [winfo rooty $w]
        if { $x < 0 || $y < 0 || $x + [winfo width $w] > $sw ||
             $y + [winfo height $w] > $sh } {
            lappend bad "$w at [winfo width $w]x[winfo height $w]+$x+$y is outside\
                the screen ${sw}x$sh"
        }
    }
    list [llength $windows] $bad
}

# What the tour posts on a page for its screenshot (checked as well), and
# how it takes it down again.
set demo_posted(dropdowns) [list .nb.dropdowns.menu.b post .nb.dropdowns.menu.b unpost \
                                .nb.dropdowns.menu.b.m]

proc demo_tour { dir } {
    global demo_pages demo_posted
    if { ![winfo ismapped .] } {
        tkwait visibility .
    }
    set failed 0
    foreach {page text} $demo_pages {
        .nb select $page
        update
        set post {}
        set unpost {}
        set popup {}
        if { [info exists demo_posted($page)] } {
            lassign $demo_posted($page) w post w2 unpost popup
            set post [list $w $post]
            set unpost [list $w2 $unpost]
        }
        if { $post ne {} } {
            {*}$post
        }
        # Let animations and timers settle before the screenshot.
        after 300 {set ::demo_settled 1}
        vwait ::demo_settled
        update
        lassign [demo_check_page $page $popup] n bad
        set shot [file join $dir demo-$page.png]
        if { [catch { exec import -window root $shot } msg] } {
            lappend bad "screenshot failed: $msg"
        }
        if { $unpost ne {} } {
            {*}$unpost
        }
        if { [llength $bad] } {
            set failed 1
            puts "demo: page $page: [join $bad {; }]"
        } else {
            puts "demo: page $page: $n windows mapped inside\
                [winfo screenwidth .]x[winfo screenheight .], saved $shot"
        }
    }
    exit $failed
}

if { [info exists env(KEZ_DEMO_SNAPSHOT_DIR)] } {
    # From a timer, once the idle callbacks have mapped the window.
    after idle [list after 0 [list demo_tour $env(KEZ_DEMO_SNAPSHOT_DIR)]]
}
