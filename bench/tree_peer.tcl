# Tree command benchmark, the peer's side: tcllib's struct::tree with its C
# accelerator, the same steps and shape as bench/tree.tcl, each the best of
# REPEAT runs.  Node names stand for our labels.
lassign $argv n repeat
if {$repeat eq ""} {
    set repeat 1
}
package require struct::tree
if {[lsearch [struct::tree::Implementations] critcl] < 0} {
    error "struct::tree: no C accelerator (tcllib-critcl)"
}
struct::tree::SwitchTo critcl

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
    catch {t destroy}
    struct::tree t
    best build [ms {
        for {set i 0} {$i < $n} {incr i} {
            set p [t insert root end n$i]
            for {set j 0} {$j < $n} {incr j} {
                t insert $p end n${i}_$j
            }
        }
    }]
}
set nodes [t nodes]
for {set r 0} {$r < $repeat} {incr r} {
    best set [ms {
        foreach node $nodes {
            t set $node a 1
            t set $node b 2
        }
    }]
    best find [ms {set found [lsearch -all -inline -glob [t nodes] n1?_*]}]
}
# The same procedure per node as bench/tree.tcl's walk calls.
proc visit node {incr ::count}
for {set r 0} {$r < $repeat} {incr r} {
    set count 0
    best walk [ms {t walk root node {incr count}}]
    set count2 0
    set count 0
    best walkProc [ms {t walk root node {visit $node}}]
    set count2 $count
    best dump [ms {set d [t serialize]}]
    # The serialization is a list; as text (what our dump is) it costs the
    # conversion too, and deserializing text parses it first.
    best dumpText [ms {set s [t serialize]; string length $s}]
}
set s {}
append s $d
for {set r 0} {$r < $repeat} {incr r} {
    catch {u destroy}
    catch {v destroy}
    struct::tree u
    struct::tree v
    best restore [ms {u deserialize $d}]
    set s2 {}
    append s2 $s
    best restoreText [ms {v deserialize $s2}]
}
if {[llength $found] != 10 * $n || $count2 != [t size root] + 1} {
    error "struct::tree bench: wrong sizes"
}
puts [format "%.1f %.1f %.1f %.1f %.1f %.1f %.1f %.1f %.1f" $build $set $find $walk $dump $restore \
          $walkProc $dumpText $restoreText]
