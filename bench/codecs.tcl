# Driven by codecs.sh: times each pair on the same value and prints ratios.

set mb [lindex $argv 0]
set size [expr { $mb * 1024 * 1024 }]

# Best of a few runs, in milliseconds.
proc best { script {runs 3} } {
    set best Inf
    for { set i 0 } { $i < $runs } { incr i } {
        set t0 [clock microseconds]
        uplevel 1 $script
        set t [expr { ([clock microseconds] - $t0) / 1000.0 }]
        if { $t < $best } {
            set best $t
        }
    }
    return $best
}

proc report { name ours peer } {
    puts [format "%s: ours %.1f ms, peer %.1f ms, ratio %.2f" $name $ours \
              $peer [expr { $ours / $peer }]]
}

# Bytes that are not all alike, as a pure byte array.
set block {}
for { set i 0 } { $i < 65536 } { incr i } {
    append block [binary format c [expr { ($i * 2654435761) >> 13 & 0xff }]]
}
set bytes [binary format a* [string repeat $block [expr { $size / 65536 }]]]

set ours [best { set text [kez::base64 encode $bytes] }]
set peer [best { set tclText [binary encode base64 $bytes] }]
report "base64 encode ${mb} MB (vs binary encode base64)" $ours $peer

set ours [best { set back [kez::base64 decode $text] }]
set peer [best { set tclBack [binary decode base64 $tclText] }]
if { $back ne $bytes || $tclBack ne $bytes } {
    error "base64 round trip differs"
}
report "base64 decode ${mb} MB (vs binary decode base64)" $ours $peer
unset back tclBack tclText

# ASCII text, so that its string form and its bytes are the same; both
# forms are made before timing.
set ascii [string map {\n {}} $text]
zlib crc32 $ascii
kez::crc32 -data $ascii
set ours [best { set crc [kez::crc32 -data $ascii] }]
set peer [best { set zcrc [format %x [zlib crc32 $ascii]] }]
if { $crc ne $zcrc } {
    error "crc32 differs: $crc $zcrc"
}
report "crc32 ${mb} MB (vs zlib crc32)" $ours $peer
