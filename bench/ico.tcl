# Driven by ico.sh: our icon round trips, then Pillow's on the same
# pictures (saved as PNG files for it to start from), one ratio per depth.

source [file join [file dirname [info script]] timing.tcl]
set trips [lindex $argv 0]
set sizes {16 24 32 48 64 96 128 192 256}
set work [file join [pwd] [format ico-bench-%d [pid]]]
file mkdir $work

# A picture of SIZE for DEPTH: 32 bits with partial alpha, 24 bits with
# more than 256 colours, 8 bits with a few.
proc frame {name size depth} {
    image create picture $name -width $size -height $size
    for {set y 0} {$y < $size} {incr y} {
        for {set x 0} {$x < $size} {incr x 7} {
            switch $depth {
                32 { set c [format 0x%02x%02x%02x%02x [expr {($x + $y) % 255 + 1}] $x $y 128] }
                24 { set c [format #%02x%02x%02x [expr {$x % 256}] [expr {$y % 256}] [expr {($x * $y) % 256}]] }
                8  { set c [format #%02x%02x00 [expr {($x / 32) * 32}] [expr {($y / 32) * 32}]] }
            }
            $name put $x $y $c
            if {$x + 1 < $size} { $name put [expr {$x + 1}] $y $c }
        }
    }
}

set python {
import sys, time, io
from PIL import Image
work, trips, depth = sys.argv[1], int(sys.argv[2]), sys.argv[3]
sizes = [16, 24, 32, 48, 64, 96, 128, 192, 256]
frames = [Image.open("%s/f%d.png" % (work, s)) for s in sizes]
mode = {"32": "RGBA", "24": "RGB", "8": "P"}[depth]
frames = [f.convert(mode) if mode != "P" else f.convert("RGB").quantize(256) for f in frames]
t0 = time.perf_counter()
for i in range(trips):
    out = io.BytesIO()
    frames[-1].save(out, format="ICO", sizes=[(s, s) for s in sizes],
                    append_images=frames[:-1], bitmap_format="bmp")
    im = Image.open(io.BytesIO(out.getvalue()))
    back = [im.ico.getimage((s, s)) for s in sizes]
    for b in back:
        b.load()
print(time.perf_counter() - t0)
}

foreach depth {32 24 8} {
    image create picture icon
    set first 1
    foreach s [lreverse $sizes] {
        frame f$s $s $depth
        f$s export png -file [file join $work f$s.png]
        if {$first} {
            icon copy f$s
            icon configure -width $s -height $s
            icon copy f$s
            set first 0
        } else {
            icon list append f$s
        }
    }
    set opts [expr {$depth == 32 ? "-alpha" : ""}]
    icon export ico {*}$opts -data bytes
    image create picture back
    if {[back import ico -data $bytes] != 9} {
        error "ico bench: frames lost"
    }
    set ours [timeit {
        for {set i 0} {$i < $trips} {incr i} {
            icon export ico {*}$opts -data bytes
            back import ico -data $bytes
        }
    }]
    set peer [exec /usr/bin/python3 -c $python $work $trips $depth]
    puts [format "ico %s-bit round trip vs Pillow: ours %.1f ms, peer %.1f ms, ratio %.2f" \
              $depth [expr {$ours * 1000}] [expr {$peer * 1000}] [expr {$ours / $peer}]]
    foreach i [image names] { image delete $i }
}
file delete -force $work
exit
