# The data of bench/datatablecmd.tcl, shared with its struct::matrix
# process (bench/datatablecmd_matrix.tcl) so that both work on the same
# values.

# N rows of five columns as five lists: two keys with many ties in the
# first, and three more payload columns.
proc columnsOf { n } {
    expr { srand(7) }
    set a {}; set b {}; set c {}; set d {}; set e {}
    for { set i 0 } { $i < $n } { incr i } {
        lappend a [expr { int(rand() * 1000) / 1000.0 }]
        lappend b [expr { rand() }]
        lappend c [expr { int(rand() * 1000000) }]
        lappend d "name$i"
        lappend e [expr { rand() }]
    }
    list $a $b $c $d $e
}

# A struct::matrix NAME (a global command) holding COLUMNS.  It is what
# "add rows" and "set column" make, but those spend some 25 s on 10^6 rows
# in an error caught per cell (clearing a row height that was never
# cached), so the cells are stored as "set column" stores them, in the
# same order, into the matrix's own array; a matrix that keeps its cells
# elsewhere gets "set column" after all.
proc matrixOf { name columns } {
    set n [llength [lindex $columns 0]]
    ::struct::matrix $name
    $name add columns [llength $columns]
    $name add rows $n
    upvar #0 ::${name}::data data
    if { ![array exists data] || [array size data] != $n * [llength $columns] } {
        set i 0
        foreach values $columns {
            $name set column $i $values
            incr i
        }
        return
    }
    set column 0
    foreach values $columns {
        set r 0
        foreach v $values {
            set data($column,$r) $v
            incr r
        }
        incr column
    }
    if { [$name get cell [expr { $column - 1 }] [expr { $n - 1 }]] ne [lindex $columns end end] } {
        error "struct::matrix did not take the cells"
    }
}
