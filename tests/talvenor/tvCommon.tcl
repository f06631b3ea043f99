# Shared by the framework's test files: the package, and child processes
# that run without the sanitizer runtimes except where they load our code.

package require tcltest 2.5
namespace import ::tcltest::*

# Children such as kill, tmux or sh must not get the sanitizer runtimes
# preloaded into this tclsh: only child tclsh8.6 processes, which load our
# sanitized package, need them.
set ::tvPreload {}
if { [info exists ::env(LD_PRELOAD)] } {
    set ::tvPreload $::env(LD_PRELOAD)
    unset ::env(LD_PRELOAD)
}
set ::tvBuild $::env(KEZ_BUILD_DIR)

# Runs SCRIPT in a child tclsh8.6 with the package on its path; the
# result is the exit status and the combined output.  EXTRA are further
# NAME=VALUE words for env.
proc tvChild { script args } {
    # The child's own children get no preloaded runtimes either.
    set script "array unset ::env LD_PRELOAD\n$script"
    set f [makeFile $script child-[incr ::tvChildCount].tcl]
    set envArgs $args
    if { $::tvPreload ne "" } {
        lappend envArgs LD_PRELOAD=$::tvPreload
    }
    set status [catch { exec env {*}$envArgs tclsh8.6 $f 2>@1 } out opts]
    if { $status } {
        set code [lindex [dict get $opts -errorcode] 0]
        if { $code eq "CHILDSTATUS" } {
            set status [lindex [dict get $opts -errorcode] 2]
        } elseif { $code eq "CHILDKILLED" } {
            set status [lindex [dict get $opts -errorcode] 2]
        }
    }
    file delete $f
    # exec tells of a killed or failing child after the output.
    regsub {\n?child (killed|process exited abnormally)[^\n]*$} $out "" out
    list $status $out
}
set ::tvChildCount 0

package require Talvenor 1.9
