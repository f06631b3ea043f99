# The kezsh side of bench/timestamp.sh: prints the milliseconds of N scans
# (four forms, N/4 each) and of N formats.
set n [lindex $argv 0]
set forms {
    {2009-01-05 22:30:00}
    {Jan 5 2009 10:30 pm}
    05.01.2009
    2009-01-05T22:30:00-05:00
}
set each [expr {$n / [llength $forms]}]
proc scanLoop { text count } {
    for { set i 0 } { $i < $count } { incr i } {
        kez::timestamp scan $text
    }
}
proc formatLoop { count } {
    for { set i 0 } { $i < $count } { incr i } {
        kez::timestamp format [expr {$i * 37}] -format {%Y-%m-%d %H:%M:%S}
    }
}
set start [clock microseconds]
foreach text $forms {
    scanLoop $text $each
}
set scan [expr {([clock microseconds] - $start) / 1000.0}]
set start [clock microseconds]
formatLoop $n
set format [expr {([clock microseconds] - $start) / 1000.0}]
puts [format "%.1f %.1f" $scan $format]
