# Runs one tcltest file and exits with status 1 when any of its tests failed
# or the file itself raised an error, so that CTest sees failures.
package require tcltest 2.5

set ::kezTestFailed 0
set ::kezTestTotal 0
rename ::tcltest::cleanupTests ::tcltest::KezCleanupTests
proc ::tcltest::cleanupTests { args } {
    incr ::kezTestFailed $::tcltest::numTests(Failed)
    incr ::kezTestTotal $::tcltest::numTests(Total)
    uplevel 1 [list ::tcltest::KezCleanupTests {*}$args]
}

# Under Tk, tcltest's cleanupTests ends the process itself with status 0:
# a failure must still reach CTest.
rename ::exit ::KezRealExit
proc ::exit { {code 0} } {
    if { $code == 0 && $::kezTestFailed > 0 } {
        set code 1
    }
    ::KezRealExit $code
}

set file [lindex $argv 0]
set argv [lrange $argv 1 end]
set ::tcltest::testSingleFile true
# Each file gets a temporary directory of its own: files run in parallel,
# and two areas may hold files of the same name (base/csv, datatable/csv).
set tmpdir [file join [pwd] \
    tmp-[file tail [file dirname $file]]-[file rootname [file tail $file]]]
file mkdir $tmpdir
::tcltest::configure -testdir [file dirname $file] -tmpdir $tmpdir
if { [catch { uplevel #0 [list source $file] } msg opts] } {
    puts stderr "error in $file: $msg"
    puts stderr [dict get $opts -errorinfo]
    exit 1
}
if { $::kezTestTotal == 0 } {
    puts stderr "$file: no test ran (is cleanupTests missing?)"
    exit 1
}
exit [expr { $::kezTestFailed > 0 }]
