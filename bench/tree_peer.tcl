# Tree command benchmark, the peer's side: tcllib's struct::tree with its C
# accelerator, the same steps and shape as bench/tree.tcl.  Node names
# stand for our labels.
lassign $argv n
package require struct::tree
if {[lsearch [struct::tree::Implementations] critcl] < 0} {
    error "struct::tree: no C accelerator (tcllib-critcl)"
}
struct::tree::SwitchTo critcl

proc ms {script} {
    set t [clock microseconds]
    uplevel 1 $script
    return [format %.1f [expr {([clock microseconds] - $t) / 1000.0}]]
}

struct::tree t
set build [ms {
    for {set i 0} {$i < $n} {incr i} {
        set p [t insert root end n$i]
        for {set j 0} {$j < $n} {incr j} {
            t insert $p end n${i}_$j
        }
    }
}]
set nodes [t nodes]
set set [ms {
    foreach node $nodes {
        t set $node a 1
        t set $node b 2
    }
}]
set find [ms {set found [lsearch -all -inline -glob [t nodes] n1?_*]}]
set count 0
set walk [ms {t walk root node {incr count}}]
# The same procedure per node as bench/tree.tcl's walk calls.
proc visit node {incr ::count}
set count2 $count
set count 0
set walkProc [ms {t walk root node {visit $node}}]
set dump [ms {set d [t serialize]}]
# The serialization is a list; as text (what our dump is) it costs the
# conversion too, and deserializing text parses it first.
set dumpText [ms {set s [t serialize]; string length $s}]
struct::tree u
set restore [ms {u deserialize $d}]
set s {}
append s $d
struct::tree v
set restoreText [ms {v deserialize $s}]
if {[llength $found] != 10 * $n || $count != [t size root] + 1 || $count2 != $count} {
    error "struct::tree bench: wrong sizes"
}
puts "$build $set $find $walk $dump $restore $walkProc $dumpText $restoreText"
