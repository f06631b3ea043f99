# Times the photo pseudo-format on a 2000 x 2000 picture: import from a
# photo and export into one, against Tk's own "photo copy" of the same
# pixels between two photos.  Prints "name seconds" lines.

source [file join [file dirname [info script]] timing.tcl]

image create picture src -width 2000 -height 2000
src blank #336699
src put 5 5 red
image create photo ph
src export photo -image ph
image create picture back
image create photo other
report photo_import [best 5 {back import photo -image ph}]
report photo_import_peer [best 5 {other copy ph}]
report photo_export [best 5 {src export photo -image other}]
report photo_export_peer [best 5 {other blank; other copy ph}]
exit
