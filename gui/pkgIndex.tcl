# The framework GUI package: its script library is this directory.
package ifneeded TalvenorGUI 1.9 [list apply {{dir} {
    namespace eval ::TalvenorGUI {}
    set ::TalvenorGUI::library $dir
    load [file join $dir libTalvenorGUI[info sharedlibextension]] Talvenorgui
    package provide TalvenorGUI 1.9
}} $dir]
