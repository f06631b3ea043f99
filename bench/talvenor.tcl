# Driven by talvenor.sh: times each pair on the same data and prints ratios.

package require Talvenor

set mb [lindex $argv 0]

# Milliseconds of one run of SCRIPT in the caller.
proc millis { script } {
    set t0 [clock microseconds]
    uplevel 2 $script
    return [expr { ([clock microseconds] - $t0) / 1000.0 }]
}

# The best of a few runs of OURS and of PEER, taken in turns so that a
# busy machine slows both alike (in the quick mode of a full run at most
# two, and one where both sides take more than two seconds, long enough
# to even out the machine's noise); prints the ratio line.
proc pair { name ours peer {runs 3} } {
    set quick [info exists ::env(KEZ_BENCH_QUICK)]
    if { $quick && $runs > 2 } {
        set runs 2
    }
    set bestOurs Inf
    set bestPeer Inf
    for { set i 0 } { $i < $runs } { incr i } {
        set bestOurs [expr { min($bestOurs, [millis $ours]) }]
        set bestPeer [expr { min($bestPeer, [millis $peer]) }]
        if { $quick && min($bestOurs, $bestPeer) > 2000.0 } {
            break
        }
    }
    report $name $bestOurs $bestPeer
}

proc report { name ours peer } {
    puts [format "%s: ours %.1f ms, peer %.1f ms, ratio %.2f" $name $ours $peer [expr { $ours / $peer }]]
    flush stdout
}

# A megabyte of words drawn from a small vocabulary, as tool output or
# data files are: compressible, but not a repeated block.
proc textBlock { bytes } {
    set words {grid positions counts origin delta object class array float data follows
        attribute field component value connections 0.0 0.5 1.25 3.75 -2.5 1e-3 42 7 100}
    set n [llength $words]
    set seed 12345
    set out {}
    set length 0
    while { $length < $bytes } {
        set line {}
        for { set i 0 } { $i < 12 } { incr i } {
            set seed [expr { ($seed * 1103515245 + 12345) & 0x7fffffff }]
            lappend line [lindex $words [expr { ($seed >> 16) % $n }]]
        }
        set line "[join $line " "]\n"
        append out $line
        incr length [string length $line]
    }
    return [string range $out 0 [expr { $bytes - 1 }]]
}

set mbBlock [textBlock [expr { 1024 * 1024 }]]
set data [encoding convertto ascii [string repeat $mbBlock $mb]]
unset mbBlock

# Encode: ours with its default (zlib and Base64, no header) against Tcl's
# two commands, and against the shell's gzip -c | base64 on a file.
pair "encode ${mb} MB (vs zlib compress + binary encode base64)" {
    set encoded [::Talvenor::encoding::encode -as zb64 -noheader $data]
} {
    set tclEncoded [binary encode base64 [zlib compress $data]]
}
if { [zlib decompress [binary decode base64 $encoded]] ne $data } {
    error "our encoding does not decode with Tcl's commands"
}

pair "decode ${mb} MB (vs binary decode base64 + zlib decompress)" {
    set back [::Talvenor::encoding::decode -as zb64 $encoded]
} {
    set tclBack [zlib decompress [binary decode base64 $tclEncoded]]
}
if { $back ne $data || $tclBack ne $data } {
    error "decoding differs"
}
unset back tclBack tclEncoded

set dir [file join [expr { [info exists ::env(TMPDIR)] ? $::env(TMPDIR) : "/tmp" }] talvenor-bench-[pid]]
file mkdir $dir
set raw [file join $dir data]
set enc [file join $dir data.b64]
set f [open $raw wb]
puts -nonewline $f $data
close $f
# Our side of the shell comparison also starts from and ends in a file.
pair "encode ${mb} MB file (vs gzip -c | base64)" {
    set f [open $raw rb]; set d [read $f]; close $f
    set f [open $enc wb]; puts -nonewline $f [::Talvenor::encoding::encode -as zb64 -noheader $d]; close $f
} {
    exec sh -c "gzip -c < '$raw' | base64 -w0 > '$enc.gz'"
}
pair "decode ${mb} MB file (vs base64 -d | gunzip)" {
    set f [open $enc rb]; set d [read $f]; close $f
    set f [open $raw.out wb]; puts -nonewline $f [::Talvenor::encoding::decode -as zb64 $d]; close $f
} {
    exec sh -c "base64 -d < '$enc.gz' | gunzip > '$raw.out2'"
}
file delete -force $dir
unset data encoded d

# Slice: 10 MB of words separated by blanks, so that split gives the same
# words.
set text [string trim [string map {"\n" " "} [string repeat [textBlock [expr { 1024 * 1024 }]] 10]]]
pair "slice 10 MB (vs split)" {
    set words [::Talvenor::slice $text]
} {
    set tclWords [split $text]
} 5
if { $words ne $tclWords } {
    error "slice and split differ: [llength $words] [llength $tclWords]"
}
