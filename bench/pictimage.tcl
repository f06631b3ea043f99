# Picture image type against the Tk photo: showing a 2000 x 2000 opaque
# picture in a label and redrawing it 50 times, scaling it to half size
# without a filter (photo: copy -subsample 2), and a 100-frame animation
# at 10 ms a frame.  Prints "name seconds" lines; bench/pictimage.sh pairs
# them into ratios.
wm geometry . +0+0
set n 2000

# A 256 x 256 gradient, enlarged: the same pixels for both image types.
image create picture seed -width 256 -height 256
image create photo seedph -width 256 -height 256
set rows {}
for {set y 0} {$y < 256} {incr y} {
    set row {}
    for {set x 0} {$x < 256} {incr x} {
        set c [format %02x%02x%02x $x $y [expr {($x * 7 + $y * 13) % 256}]]
        seed put $x $y 0xff$c
        lappend row #$c
    }
    lappend rows $row
}
seedph put $rows
image create picture pic
pic resample seed -width $n -height $n -filter box
image create photo ph -width $n -height $n
ph copy seedph -zoom 8 8

source [file join [file dirname [info script]] timing.tcl]

proc firstShow {img} {
    set t [timeit [list apply {{img} {
        label .l -image $img -bd 0 -highlightthickness 0
        pack .l
        update
    }} $img]]
    destroy .l
    update
    return $t
}

proc redraws {img args} {
    label .l -image $img -bd 0 -highlightthickness 0 {*}$args
    pack .l
    update
    set t [timeit {
        for {set i 0} {$i < 50} {incr i} {
            .l configure -anchor center
            update
        }
    }]
    destroy .l
    update
    return $t
}

# The first label of the process pays for what Tk sets up once (fonts,
# options, the screen's colours): a small picture and a small photo are
# shown first, so that neither timing below carries it.
image create picture warm -width 16 -height 16
image create photo warmph -width 16 -height 16
firstShow warm
firstShow warmph

# A changed picture is converted again: its first showing in a new label.
pic put 0 0 0xff000000
puts "first_[winfo depth .] [firstShow pic]"
puts "first_[winfo depth .]_photo [firstShow ph]"
puts "display_[winfo depth .] [redraws pic]"
puts "display_[winfo depth .]_photo [redraws ph]"
# The floor of both: the label redrawing itself at the same size (filling
# its buffer, copying that to the window) around a 1 x 1 picture.
image create picture dot -width 1 -height 1
dot blank 0xff336699
puts "display_[winfo depth .]_floor [redraws dot -width $n -height $n]"
image create picture half
image create photo halfph
puts "scale_half [timeit {half resample pic -width 1000 -height 1000 -filter box}]"
puts "scale_half_nofilter [timeit {
    half configure -image pic -width 1000 -height 1000 -filter {}
}]"
puts "scale_half_photo [timeit {halfph copy ph -subsample 2 2}]"
puts "resample_box [timeit {half resample pic -width 1000 -height 1000 -filter box}]"
image create picture blurred
puts "blur [timeit {blurred blur pic 4}]"

# 100 frames of 200 x 200, 10 ms each: frames actually shown per second.
image create picture anim
set small [image create picture -width 200 -height 200]
for {set i 0} {$i < 100} {incr i} {
    $small blank [format 0xff%02x%02x00 [expr {$i * 2}] [expr {255 - $i * 2}]]
    anim list append $small
}
anim list delete 0
anim list delay 10
label .a -image anim
pack .a
update
set ::shown 0
proc count {} { incr ::shown; after idle [list after 0 count] }
set start [clock milliseconds]
anim list start
set ::frames 0
proc watch {} {
    if {[anim list current] != $::last} { incr ::frames; set ::last [anim list current] }
    if {[clock milliseconds] - $::start < 2000} { after 1 watch } else { set ::stop 1 }
}
set ::last [anim list current]
watch
vwait ::stop
anim list stop
puts "animation_fps [expr {$::frames / 2.0}]"
exit
