# Helper of mesh.sh: times one operation on data files that the peer wrote.
#   cloud DIR   prints "ms triangles" for mesh create cloud on x.txt, y.txt
#   spline DIR  prints "ms maxdiff" for spline natural against sy.txt
namespace import ::kez::vector ::kez::mesh ::kez::spline

proc load {v file} {
    set f [open $file]
    $v set [read $f]
    close $f
}

lassign $argv what dir
if {$what eq "cloud"} {
    vector X Y
    load X $dir/x.txt
    load Y $dir/y.txt
    set us [lindex [time {mesh create cloud m -x X -y Y}] 0]
    puts [format "%.1f %d" [expr {$us / 1000.0}] [llength [mesh triangles m]]]
} else {
    vector KX KY SX REF
    load KX $dir/kx.txt
    load KY $dir/ky.txt
    load SX $dir/sx.txt
    load REF $dir/sy.txt
    set us [lindex [time {spline natural KX KY SX SY}] 0]
    set d 0.0
    foreach a [SY values] b [REF values] {
        set e [expr {abs($a - $b) / (1.0 + abs($b))}]
        if {$e > $d} {
            set d $e
        }
    }
    puts [format "%.1f %g" [expr {$us / 1000.0}] $d]
}
