# kezScrollset.tcl --
#
#	Connects a scrollset's windows: a child with views of its own reports
#	them to the scrollset's xset and yset, which pass them on to the scroll
#	bars; the scroll bars drive the scrollset's xview and yview.

namespace eval ::kez::Scrollset {
    # The window a scrollset option names: relative to the scrollset unless
    # it is a full path name.
    proc Window {w option} {
	set name [$w cget $option]
	if {$name eq ""} {
	    return ""
	}
	if {[string index $name 0] ne "."} {
	    set name $w.$name
	}
	if {![winfo exists $name]} {
	    return ""
	}
	return $name
    }

    # Called after every change of -window, -xscrollbar or -yscrollbar.
    proc ConfigureScrollbars {w} {
	set child [Window $w -window]
	if {$child ne ""} {
	    catch {$child configure -xscrollcommand [list $w xset]}
	    catch {$child configure -yscrollcommand [list $w yset]}
	}
	set sb [Window $w -xscrollbar]
	if {$sb ne ""} {
	    catch {$sb configure -orient horizontal}
	    $sb configure -command [list $w xview]
	}
	set sb [Window $w -yscrollbar]
	if {$sb ne ""} {
	    catch {$sb configure -orient vertical}
	    $sb configure -command [list $w yview]
	}
    }
}
