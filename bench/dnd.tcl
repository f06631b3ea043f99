# Drag and drop between two applications on one display: a 50 MB dnd
# transfer between two kezwish processes against Tk's selection transfer
# of the same bytes between two wish8.6 (selection handle and selection
# get, INCR); a 1 MB drag&drop hand-over against a plain send of the same
# data; 1,000 dnd drag steps over a tree of 500 windows.  Prints "name
# value" lines; bench/dnd.sh pairs them into ratios.
source [file join [file dirname [info script]] timing.tcl]
wm geometry . 200x200+0+0
frame .s -width 100 -height 100
pack .s
update

set size [expr {50 * 1024 * 1024}]
set mb1 [expr {1024 * 1024}]

# A process reading its script on standard input; returns the channel.
proc child {program name script} {
    set f [open |[list $program 2>@stderr] r+]
    fconfigure $f -buffering line
    puts $f "tk appname $name"
    puts $f $script
    puts $f {puts ready; flush stdout}
    gets $f
    return $f
}

proc stop {f} {
    puts $f exit
    catch {close $f}
}

proc peakKb {pid} {
    set f [open /proc/$pid/status]
    set text [read $f]
    close $f
    regexp {VmHWM:\s+(\d+)} $text -> kb
    return $kb
}

# 50 MB by dnd: this process is the source, the child the target.
set target [child [info nameofexecutable] dndtarget {
    wm geometry . 200x200+300+0
    frame .t -width 150 -height 150
    pack .t
    update
    ::kez::dnd register .t -target 1
    ::kez::dnd setdata .t text {apply {{w args} {
        puts [list [string length [dict get $args value]] [clock microseconds]]
        flush stdout
    }}}
}]
set data [string repeat x $size]
::kez::dnd register .s -source 1
::kez::dnd getdata .s text {apply {{args} {return $::data}}}
set before [peakKb [pid $target]]
set t0 [clock microseconds]
::kez::dnd select .s 50 50 1
::kez::dnd drag .s 350 50
update
::kez::dnd drop .s 350 50
set ::line {}
fileevent $target readable {set ::line [gets $target]}
vwait ::line
fileevent $target readable {}
lassign $::line got t1
if {$got != $size} {
    error "dnd transfer: $got bytes of $size"
}
report dnd_50mb [expr {($t1 - $t0) / 1e6}]
report dnd_50mb_rss_mb [expr {[peakKb [pid $target]] / 1024.0}]
report dnd_50mb_rss_before_mb [expr {$before / 1024.0}]
stop $target

# The same bytes through Tk's selection between two wish8.6.
set owner [child wish8.6 selowner [string map [list @SIZE@ $size] {
    set data [string repeat x @SIZE@]
    selection handle . {apply {{offset max} {
        string range $::data $offset [expr {$offset + $max - 1}]
    }}}
    selection own .
    update
}]]
set getter [child wish8.6 selgetter {}]
puts $getter {
    set t0 [clock microseconds]
    set v [selection get]
    set t1 [clock microseconds]
    set f [open /proc/[pid]/status]; regexp {VmHWM:\s+(\d+)} [read $f] -> kb; close $f
    puts [list [string length $v] [expr {($t1 - $t0) / 1e6}] $kb]
    flush stdout
}
lassign [gets $getter] got seconds kb
if {$got != $size} {
    error "selection transfer: $got bytes of $size"
}
report sel_50mb $seconds
report sel_50mb_rss_mb [expr {$kb / 1024.0}]
stop $getter
stop $owner

# 1 MB by drag&drop against a plain send.  Tk's send leaves the receiver
# unable to take another request after one this large, so every run gets
# a fresh target application (its start is not timed).
set packet [string repeat y $mb1]
::kez::drag&drop source .s -packagecmd {set ::packet} -send all
::kez::drag&drop source .s handler text
set ddScript {
    wm geometry . 200x200+300+0
    frame .t -width 150 -height 150
    pack .t
    update
    ::kez::drag&drop target .t handler text {set ::got [string length %v]}
}
set ddBest 1e30
set sendBest 1e30
for {set run 0} {$run < 3} {incr run} {
    set ddt [child [info nameofexecutable] ddtarget$run $ddScript]
    ::kez::drag&drop drag .s 20 20
    ::kez::drag&drop drag .s 350 50
    set t [timeit {::kez::drag&drop drop .s 350 50}]
    set ddBest [expr {min($ddBest, $t)}]
    stop $ddt
    set ddt [child [info nameofexecutable] plain$run {}]
    set t [timeit [list send plain$run [list set ::plain $::packet]]]
    set sendBest [expr {min($sendBest, $t)}]
    stop $ddt
}
report dd_1mb $ddBest
report send_1mb $sendBest

# 1,000 drag steps over 500 windows of another application.
set tree [child [info nameofexecutable] dndtree {
    wm geometry . 500x400+300+0
    for {set i 0} {$i < 500} {incr i} {
        frame .f$i -width 20 -height 20
        place .f$i -x [expr {($i % 25) * 20}] -y [expr {($i / 25) * 20}]
        ::kez::dnd register .f$i -target 1 -onmotion {apply {{args} {return 1}}}
        ::kez::dnd setdata .f$i text list
    }
    update
}]
::kez::dnd delete .s
::kez::dnd register .s -source 1
::kez::dnd getdata .s text list
::kez::dnd select .s 50 50 1
set t [timeit {
    for {set i 0} {$i < 1000} {incr i} {
        ::kez::dnd drag .s [expr {300 + ($i * 7) % 500}] [expr {($i * 13) % 400}]
    }
}]
::kez::dnd cancel .s
report dnd_drag_step [expr {$t / 1000}]
stop $tree
exit
