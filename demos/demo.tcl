# A first look at kezwish: the toolkit's version, what it has loaded, and a
# few of its utility commands at work.
wm title . "kez $kez_version demo"
label .title -text "kez $kez_patchLevel" -font {Helvetica 24 bold}
label .lib -text "script library: $kez_library"
label .pkgs -text "packages: kez_tcl [package present kez_tcl], kez_tk [package present kez_tk]"
set cmds [lsort [info commands ::kez::*]]
label .cmds -text "commands in ::kez: [join [lmap c $cmds {namespace tail $c}] {, }]" \
    -wraplength 500 -justify left
label .time -text "now: [kez::timestamp format [clock seconds]]"
label .crc -text "crc32 of \"kez\": [kez::crc32 -data kez]"
label .b64 -text "base64 of \"kez\": [kez::base64 encode kez]"
label .run -text "bgexec echo: [kez::bgexec status echo hello from a child process]"
pack .title .lib .pkgs .cmds .time .crc .b64 .run -padx 20 -pady 4 -anchor w
wm geometry . +0+0
