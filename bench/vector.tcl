# Driven by vector.sh: times our vectors on the data numpy wrote and prints
# the ratio against numpy's times (read from the peer file).

lassign $argv work peerFile
namespace import ::kez::vector

proc best { script {runs 3} } {
    set best Inf
    for { set i 0 } { $i < $runs } { incr i } {
        set t0 [clock microseconds]
        uplevel 1 $script
        set t [expr { ([clock microseconds] - $t0) / 1000.0 }]
        if { $t < $best } {
            set best $t
        }
    }
    return $best
}

proc report { name ours peer } {
    puts [format "%s: ours %.1f ms, peer %.1f ms, ratio %.2f" $name $ours \
              $peer [expr { $ours / $peer }]]
}

set f [open $peerFile]
foreach line [split [string trim [read $f]] \n] {
    lassign $line key ms
    set peer($key) $ms
}
close $f

proc load { vec file {count 0} } {
    set f [open $file rb]
    if { $count > 0 } {
        $vec binread $f $count
    } else {
        $vec binread $f
    }
    close $f
}

vector create a7
vector create b7
load a7 [file join $work a.bin]
load b7 [file join $work b.bin]
vector create a
vector create b
vector create r
foreach { n label } {1000000 1e6 10000000 1e7} {
    a set a7(0:[expr { $n - 1 }])
    b set b7(0:[expr { $n - 1 }])
    r expr {a*b + sin(a)/2 - mean(a)}
    set ours [best { r expr {a*b + sin(a)/2 - mean(a)} }]
    report "expr a*b+sin(a)/2-mean(a) $label (vs numpy)" $ours $peer(expr$label)
    # The same bytes copied once: the machine's memory bandwidth.
    set copy [best { r set a }]
    report "expr $label (vs a plain copy of the operand)" $ours $copy
}

a set a7(0:999999)
set list [a values]
set ours [best { a set $list; set back [a values] }]
report "set from a list of 1e6 and values back (vs numpy.array/tolist)" \
    $ours $peer(list)
set lmap [best { set back [lmap x $list { expr { double($x) } }] }]
report "set from a list of 1e6 and values back (vs Tcl lmap)" $ours $lmap
unset list back

a set a7(0:999999)
set ours [best { b set a; b sort }]
set copy [best { b set a }]
report "sort 1e6 (vs numpy.sort)" [expr { $ours - $copy }] $peer(sort)

a set a7(0:1048575)
vector create re
vector create im
set ours [best { a fft re -imagpart im }]
report "fft 2^20 (vs numpy.fft.fft)" $ours $peer(fft)

vector create big
set file [file join $work big.bin]
set ours [best { big set {}; load big $file }]
report "binread [expr { [file size $file] >> 20 }] MB (vs numpy.fromfile)" \
    $ours $peer(binread)
