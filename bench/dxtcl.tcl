# The Tcl peer of DxToVtk, run by bench/talvenorgui.sh in a process of
# its own while the GUI package's steps run (it takes tens of seconds, and
# the machine has cores to spare): a uniform DX grid converted with split
# and scan.  Argument: the grid file.  Prints "dxTcl seconds".

source [file join [file dirname [info script]] timing.tcl]
set f [open [lindex $argv 0]]
fconfigure $f -translation binary
set dx [read $f]
close $f
proc dxByTcl { text } {
    set lines [split $text \n]
    set values {}
    foreach line $lines {
        if { [scan $line "object %d class gridpositions counts %d %d %d" o nx ny nz] == 4 } {
            continue
        }
        if { [scan $line "%g %g %g %g" a b c d] == 4 } {
            lappend values $a $b $c $d
        }
    }
    set out {}
    for {set z 0} {$z < $nz} {incr z} {
        for {set y 0} {$y < $ny} {incr y} {
            for {set x 0} {$x < $nx} {incr x} {
                append out [format "%g\n" [lindex $values [expr {$z + $nz * ($y + $ny * $x)}]]]
            }
        }
    }
    return $out
}
report dxTcl [best 1 {dxByTcl $dx}]
