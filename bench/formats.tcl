# Tk photo decoding the same PNG and GIF bytes as the formats benchmark:
# prints "name seconds" lines.  The work directory is the first argument.

source [file join [file dirname [info script]] timing.tcl]

set dir [lindex $argv 0]
foreach {name file format} {png_decode_photo ours.png png gif_decode_photo ours.gif gif} {
    set f [open [file join $dir $file] rb]
    set bytes [read $f]
    close $f
    report $name [best 3 {
        image create photo ph -data $bytes -format $format
        image delete ph
    }]
}
exit
