# Helpers of the picture format tests: outside peers (Pillow, the JPEG and
# GIF tools, exiftool), a child process with little memory, and pixel
# listings.

testConstraint plainRuntime [expr {![info exists ::env(KEZ_SANITIZER_PRELOAD)]}]
testConstraint pillow [expr {![catch {exec /usr/bin/python3 -c "import PIL"}]}]

proc cleanupImages {} {
    foreach i [image names] { image delete $i }
}

# Runs the Python SCRIPT with ARGS; its standard output is the result.
proc python {script args} {
    exec /usr/bin/python3 -c $script {*}$args
}

# Runs SCRIPT in a child kezwish whose address space is LIMIT kilobytes.
proc limitedChild {limit script} {
    set file [makeFile $script child.tcl]
    set status [catch {
        exec sh -c {ulimit -v "$0" && exec "$1" "$2"} $limit \
            [info nameofexecutable] $file 2>@1
    } out]
    removeFile child.tcl
    if {$status} {
        return "exited: [lindex [split $out \n] end]"
    }
    return $out
}

# The colours of every pixel of picture IMG, row by row.
proc pixels {img} {
    set out {}
    for {set y 0} {$y < [$img height]} {incr y} {
        for {set x 0} {$x < [$img width]} {incr x} {
            lappend out [$img get $x $y]
        }
    }
    # As a plain string: a list would brace a first word starting with "#".
    return [join $out " "]
}

# Reads the whole binary file NAME.
proc readBytes {name} {
    set f [open $name rb]
    set data [read $f]
    close $f
    return $data
}

proc writeBytes {name data} {
    set f [open $name wb]
    puts -nonewline $f $data
    close $f
    return $name
}

# A PNG chunk of TYPE holding DATA, with its CRC.
proc pngChunk {type data} {
    binary format Ia*a*I [string length $data] $type $data \
        [zlib crc32 $type$data]
}

proc pngSignature {} {
    binary format c8 {0x89 0x50 0x4e 0x47 0x0d 0x0a 0x1a 0x0a}
}

# A test picture WIDTH x HEIGHT of distinct opaque colours.
proc colourPicture {name width height} {
    image create picture $name -width $width -height $height
    for {set y 0} {$y < $height} {incr y} {
        for {set x 0} {$x < $width} {incr x} {
            $name put $x $y [format 0xff%02x%02x%02x [expr {$x * 37 % 256}] \
                                 [expr {$y * 59 % 256}] [expr {($x + $y) * 13 % 256}]]
        }
    }
    return $name
}

# A 312-byte file whose header claims 30000 x 30000 RGBA pixels.
proc hugePng {} {
    set ihdr [pngChunk IHDR [binary format IIccccc 30000 30000 8 6 0 0 0]]
    set head [pngSignature]$ihdr
    set idat [zlib compress [string repeat \0 20000] 9]
    set rest [pngChunk IEND ""]
    set pad [expr {312 - [string length $head] - [string length $rest] - 12 - [string length $idat]}]
    return $head[pngChunk IDAT $idat[string repeat \0 $pad]]$rest
}

# GIF image data (minimum code size 2) for the pixel INDEXES, coded with a
# clear code before every pair so that all codes stay 3 bits wide.
proc gifData {indexes {end 1}} {
    set codes {}
    foreach {a b} $indexes {
        lappend codes 4 $a
        if {$b ne ""} { lappend codes $b }
    }
    if {$end} { lappend codes 5 }
    set bits ""
    foreach c $codes {
        for {set i 0} {$i < 3} {incr i} { append bits [expr {($c >> $i) & 1}] }
    }
    while {[string length $bits] % 8} { append bits 0 }
    set bytes [binary format b* $bits]
    set out [binary format c 2]
    while {[string length $bytes] > 0} {
        set chunk [string range $bytes 0 253]
        set bytes [string range $bytes 254 end]
        append out [binary format c [string length $chunk]]$chunk
    }
    return $out\0
}

# A GIF file: screen W x H with a 4-colour global table (black, red,
# green, blue), then IMAGES, each {left top width height indexes ?gce?}
# where gce is {disposal delay transparentIndex}.
proc gifFile {w h images {trailer 1}} {
    set out GIF89a[binary format ssccc $w $h 0x81 0 0]
    append out [binary format c* {0 0 0 255 0 0 0 255 0 0 0 255}]
    foreach image $images {
        lassign $image left top iw ih indexes gce
        if {$gce ne ""} {
            lassign $gce disposal delay transparent
            set packed [expr {($disposal << 2) | ($transparent ne "" ? 1 : 0)}]
            append out [binary format cccsc 0x21 0xf9 4 $packed $delay]
            append out [binary format cc [expr {$transparent eq "" ? 0 : $transparent}] 0]
        }
        append out [binary format assssc , $left $top $iw $ih 0]
        append out [gifData $indexes]
    }
    if {$trailer} { append out ";" }
    return $out
}
