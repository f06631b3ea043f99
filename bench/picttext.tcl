# Driven by picttext.sh: our text drawing, then the peers' on the same
# strings and places.

source [file join [file dirname [info script]] timing.tcl]
lassign $argv count font cairo
# 12 points in pixels at the screen's resolution, which ours uses.
set px [expr {12 * [winfo fpixels . 1i] / 72.0}]
set base "The quick brown fox jumps over the lazy dog, "
set strings {}
for {set i 0} {$i < $count} {incr i} {
    set k [expr {$i % [string length $base]}]
    lappend strings [string range $base$base $k [expr {$k + 39}]]
}
image create picture p -width 1024 -height 1024
p blank white
p draw text warm 0 0 -font @$font -size 12

proc ours {args} {
    global strings
    set i 0
    foreach s $strings {
        p draw text $s [expr {($i * 37) % 900}] [expr {12 + ($i * 53) % 1000}] \
            -anchor sw {*}$args
        incr i
    }
}

set python {
import sys, time
from PIL import Image, ImageDraw, ImageFont, ImageFilter
font, px, count, shadow = sys.argv[1], float(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
base = "The quick brown fox jumps over the lazy dog, "
strings = [(base + base)[i % len(base):i % len(base) + 40] for i in range(count)]
f = ImageFont.truetype(font, round(px))
im = Image.new("RGBA", (1024, 1024), "white")
d = ImageDraw.Draw(im)
t0 = time.perf_counter()
for i, s in enumerate(strings):
    x, y = (i * 37) % 900, 12 + (i * 53) % 1000
    if shadow:
        l, t, r, b = f.getbbox(s)
        layer = Image.new("RGBA", (r + 2 * shadow, b + 2 * shadow), (0, 0, 0, 0))
        ImageDraw.Draw(layer).text((shadow, shadow), s, font=f, fill=(0, 0, 0, 160))
        layer = layer.filter(ImageFilter.BoxBlur(shadow))
        im.alpha_composite(layer, (x, max(0, y - b)))
    d.text((x, y), s, font=f, fill="black", anchor="ls")
print(time.perf_counter() - t0)
}

proc line {name ours peerName peer} {
    puts [format "picttext %s vs %s: ours %.1f ms, peer %.1f ms, ratio %.2f" \
              $name $peerName [expr {$ours * 1000}] [expr {$peer * 1000}] [expr {$ours / $peer}]]
}

set plain [timeit {ours -font @$font -size 12}]
set shadowed [timeit {ours -font @$font -size 12 -shadow 3}]
if {[catch {exec /usr/bin/python3 -c "import PIL"}] == 0} {
    # The two Pillow runs (some 7 and 20 s) go side by side, one process
    # and one core each.
    foreach shadow {0 3} {
        set pillow($shadow) [open |[list /usr/bin/python3 -c $python $font $px $count $shadow] r]
    }
    foreach shadow {0 3} {
        set t($shadow) [string trim [read $pillow($shadow)]]
        close $pillow($shadow)
    }
    line "$count strings" $plain Pillow $t(0)
    line "$count strings -shadow 3" $shadowed Pillow $t(3)
} else {
    puts "picttext: Pillow not found, no peer"
}
if {[file executable $cairo]} {
    line "$count strings" $plain cairo [exec $cairo "DejaVu Sans" $px $count]
} else {
    puts "picttext: cairo not found, no peer"
}
exit
