# Tree command benchmark, our side: prints the milliseconds of each step,
# in the order build, set, find, walk, dump, restore, xmlimport, xmlexport.
# Arguments: the fan-out N (an N x N tree under the root) and the XML file.
lassign $argv n xmlFile

proc ms {script} {
    set t [clock microseconds]
    uplevel 1 $script
    return [format %.1f [expr {([clock microseconds] - $t) / 1000.0}]]
}

set t [kez::tree create]
set build [ms {
    for {set i 0} {$i < $n} {incr i} {
        set p [$t insert 0 -label n$i]
        for {set j 0} {$j < $n} {incr j} {
            $t insert $p -label n${i}_$j
        }
    }
}]
set ids [$t find 0 -order preorder]
set set [ms {
    foreach id $ids {
        $t set $id a 1 b 2
    }
}]
set find [ms {set found [$t find 0 -glob n1?_*]}]
proc visit id {incr ::count}
set count 0
set walk [ms {$t apply 0 -precommand visit}]
set dump [ms {set d [$t dump 0]}]
set u [kez::tree create]
set restore [ms {$u restore 0 -data $d}]
if {[$u size 0] != [$t size 0] || [llength $found] != 10 * $n || $count != [$t size 0]} {
    error "tree bench: wrong sizes"
}
kez::tree destroy $t $u
set x [kez::tree create]
set ximport [ms {$x import xml -file $xmlFile}]
set xout [file join [file dirname $xmlFile] ours-out.xml]
set xexport [ms {$x export xml -file $xout -hideroot 1}]
file delete $xout
puts "$build $set $find $walk $dump $restore $ximport $xexport"
