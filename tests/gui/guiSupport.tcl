# Helpers shared by the framework GUI package's tests.

# The colour of window W at x, y as "#rrggbb", read from the X server (by a
# program that must not inherit a sanitizer preload).
proc screenPixel { w x y } {
    update idletasks
    set out [exec env -u LD_PRELOAD import -window [winfo id $w] -crop 1x1+$x+$y -depth 8 txt:-]
    regexp {#[0-9A-Fa-f]{6}} $out hex
    string tolower $hex
}
