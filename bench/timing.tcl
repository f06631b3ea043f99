# Timing procedures shared by the benchmark scripts that print
# "name seconds" lines.

# Seconds one run of SCRIPT takes, at the global level.
proc timeit {script} {
    set t [lindex [time {uplevel #0 $script} 1] 0]
    return [expr {$t / 1e6}]
}

# The best of RUNS timings of SCRIPT.
proc best {runs script} {
    set t 1e30
    for {set i 0} {$i < $runs} {incr i} {
        set t [expr {min($t, [timeit $script])}]
    }
    return $t
}

proc report {name seconds} {
    puts [format "%s %.6f" $name $seconds]
    flush stdout
}
