# Timing procedures shared by the benchmark scripts that print
# "name seconds" lines.

# Seconds one run of SCRIPT takes, at the global level.
proc timeit {script} {
    set t [lindex [time {uplevel #0 $script} 1] 0]
    return [expr {$t / 1e6}]
}

# The best of RUNS timings of SCRIPT; in the quick mode of a full run
# (KEZ_BENCH_QUICK set by bench/run.sh), which keeps every line, at most
# two, and one for a step of more than two seconds (its run is long
# enough to even out the machine's noise).
proc best {runs script} {
    set quick [info exists ::env(KEZ_BENCH_QUICK)]
    if {$quick && $runs > 2} {
        set runs 2
    }
    set t 1e30
    for {set i 0} {$i < $runs} {incr i} {
        set t [expr {min($t, [timeit $script])}]
        if {$quick && $t > 2.0} {
            break
        }
    }
    return $t
}

proc report {name seconds} {
    puts [format "%s %.6f" $name $seconds]
    flush stdout
}
