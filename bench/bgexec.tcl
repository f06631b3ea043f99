# Runs short pipelines (echo x | cat) with bgexec and with Tcl's own exec
# and open |, and prints the time per pipeline and the ratio ours/peer (a
# ratio below 1 means bgexec is faster).  Rounds alternate between the
# three so that load on the machine hits all of them alike; the best round
# of each counts.

set runs 200
set rounds 5

proc timeRuns { script } {
    set t [clock microseconds]
    for { set i 0 } { $i < $::runs } { incr i } {
        uplevel #0 $script
    }
    expr { double([clock microseconds] - $t) / $::runs / 1000.0 }
}

set cases {
    bgexec { kez::bgexec v echo x | cat }
    exec { exec echo x | cat }
    open { set f [open "|echo x | cat"]; read $f; close $f }
}
# Warm up (file handlers, the notifier, the page cache).
foreach { name script } $cases {
    uplevel #0 $script
}
foreach { name script } $cases {
    set best($name) Inf
}
for { set r 0 } { $r < $rounds } { incr r } {
    foreach { name script } $cases {
        set ms [timeRuns $script]
        if { $ms < $best($name) } {
            set best($name) $ms
        }
    }
}
foreach peer { exec open } label { exec "open |" } {
    puts [format "bgexec vs %s: ours %.3f ms, peer %.3f ms, ratio %.2f" \
              $label $best(bgexec) $best($peer) [expr { $best(bgexec) / $best($peer) }]]
}

# One 100 MB line without a newline, line buffered, against the same output
# delivered in chunks: the cost of keeping an incomplete line.
proc timeLong { lineBuffered } {
    set t [clock milliseconds]
    kez::bgexec ::st -linebuffered $lineBuffered -onoutput list \
        head -c 100000000 /dev/zero &
    vwait ::st
    expr { [clock milliseconds] - $t }
}
set plain [timeLong 0]
set lines [timeLong 1]
puts [format "bgexec 100 MB line, line buffered vs chunks: ours %d ms, chunks %d ms, ratio %.2f" \
          $lines $plain [expr { double($lines) / max($plain, 1) }]]
