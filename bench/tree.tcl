# Tree command benchmark, our side: prints the milliseconds of each step,
# in the order build, set, find, walk, dump, restore, xmlimport, xmlexport.
# Arguments: the fan-out N (an N x N tree under the root), the XML file and
# the number of runs of each step (the best one counts: the machine may be
# shared).
lassign $argv n xmlFile repeat
if {$repeat eq ""} {
    set repeat 1
}

proc ms {script} {
    set t [clock microseconds]
    uplevel 1 $script
    return [expr {([clock microseconds] - $t) / 1000.0}]
}
proc best {var time} {
    upvar 1 $var b
    if {![info exists b] || $time < $b} {
        set b $time
    }
}

for {set r 0} {$r < $repeat} {incr r} {
    if {[info exists t]} {
        kez::tree destroy $t
    }
    set t [kez::tree create]
    best build [ms {
        for {set i 0} {$i < $n} {incr i} {
            set p [$t insert 0 -label n$i]
            for {set j 0} {$j < $n} {incr j} {
                $t insert $p -label n${i}_$j
            }
        }
    }]
}
set ids [$t find 0 -order preorder]
for {set r 0} {$r < $repeat} {incr r} {
    best set [ms {
        foreach id $ids {
            $t set $id a 1 b 2
        }
    }]
    best find [ms {set found [$t find 0 -glob n1?_*]}]
}
proc visit id {incr ::count}
for {set r 0} {$r < $repeat} {incr r} {
    set count 0
    best walk [ms {$t apply 0 -precommand visit}]
    best dump [ms {set d [$t dump 0]}]
}
for {set r 0} {$r < $repeat} {incr r} {
    if {[info exists u]} {
        kez::tree destroy $u
    }
    set u [kez::tree create]
    best restore [ms {$u restore 0 -data $d}]
}
if {[$u size 0] != [$t size 0] || [llength $found] != 10 * $n || $count != [$t size 0]} {
    error "tree bench: wrong sizes"
}
kez::tree destroy $t $u
set xout [file join [file dirname $xmlFile] ours-out.xml]
for {set r 0} {$r < $repeat} {incr r} {
    if {[info exists x]} {
        kez::tree destroy $x
    }
    set x [kez::tree create]
    best ximport [ms {$x import xml -file $xmlFile}]
    best xexport [ms {$x export xml -file $xout -hideroot 1}]
}
file delete $xout
puts [format "%.1f %.1f %.1f %.1f %.1f %.1f %.1f %.1f" $build $set $find $walk $dump $restore $ximport $xexport]
