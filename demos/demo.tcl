# A first look at kezwish: the toolkit's version and what it has loaded.
wm title . "kez $kez_version demo"
label .title -text "kez $kez_patchLevel" -font {Helvetica 24 bold}
label .lib -text "script library: $kez_library"
label .pkgs -text "packages: kez_tcl [package present kez_tcl], kez_tk [package present kez_tk]"
set cmds [lsort [info commands ::kez::*]]
label .cmds -text "commands in ::kez: [llength $cmds]" -justify left
pack .title .lib .pkgs .cmds -padx 20 -pady 6 -anchor w
wm geometry . +0+0
