# fill-afm.tcl URWDIR OUTDIR --
#
# Fills the script library's afm directory with the metric files that the
# font look-up opens, copied from the URW base35 fonts.  The text fonts'
# character codes are recoded from their glyph names to Latin-1 (the
# width look-up indexes by Latin-1 code); the symbol and dingbat fonts
# are copied unchanged.  Files are written through a temporary name, so
# builds running side by side never see a partial file.

lassign $argv urwDir outDir
file mkdir $outDir

set fonts {
    Helvetica NimbusSans-Regular latin1
    Times NimbusRoman-Regular latin1
    Courier NimbusMonoPS-Regular latin1
    AvantGarde URWGothic-Book latin1
    Bookman URWBookman-Light latin1
    NewCenturySchlbk C059-Roman latin1
    Palatino P052-Roman latin1
    ZapfChancery Z003-MediumItalic latin1
    Symbol StandardSymbolsPS copy
    ZapfDingbats D050000L copy
}

# The Latin-1 glyph of each code; a code's first name is preferred.
set latin1 {
    32 space 33 exclam 34 quotedbl 35 numbersign 36 dollar 37 percent
    38 ampersand 39 {quotesingle quoteright} 40 parenleft 41 parenright
    42 asterisk 43 plus 44 comma 45 hyphen 46 period 47 slash 48 zero
    49 one 50 two 51 three 52 four 53 five 54 six 55 seven 56 eight 57 nine
    58 colon 59 semicolon 60 less 61 equal 62 greater 63 question 64 at
    91 bracketleft 92 backslash 93 bracketright 94 asciicircum
    95 underscore 96 {grave quoteleft} 123 braceleft 124 bar
    125 braceright 126 asciitilde 160 {nbspace space} 161 exclamdown
    162 cent 163 sterling 164 currency 165 yen 166 brokenbar 167 section
    168 dieresis 169 copyright 170 ordfeminine 171 guillemotleft
    172 logicalnot 173 {sfthyphen hyphen} 174 registered 175 macron
    176 degree 177 plusminus 178 twosuperior 179 threesuperior 180 acute
    181 mu 182 paragraph 183 periodcentered 184 cedilla 185 onesuperior
    186 ordmasculine 187 guillemotright 188 onequarter 189 onehalf
    190 threequarters 191 questiondown 192 Agrave 193 Aacute
    194 Acircumflex 195 Atilde 196 Adieresis 197 Aring 198 AE
    199 Ccedilla 200 Egrave 201 Eacute 202 Ecircumflex 203 Edieresis
    204 Igrave 205 Iacute 206 Icircumflex 207 Idieresis 208 Eth
    209 Ntilde 210 Ograve 211 Oacute 212 Ocircumflex 213 Otilde
    214 Odieresis 215 multiply 216 Oslash 217 Ugrave 218 Uacute
    219 Ucircumflex 220 Udieresis 221 Yacute 222 Thorn 223 germandbls
    224 agrave 225 aacute 226 acircumflex 227 atilde 228 adieresis
    229 aring 230 ae 231 ccedilla 232 egrave 233 eacute 234 ecircumflex
    235 edieresis 236 igrave 237 iacute 238 icircumflex 239 idieresis
    240 eth 241 ntilde 242 ograve 243 oacute 244 ocircumflex 245 otilde
    246 odieresis 247 divide 248 oslash 249 ugrave 250 uacute
    251 ucircumflex 252 udieresis 253 yacute 254 thorn 255 ydieresis
}
for {set c 65} {$c <= 90} {incr c} { lappend latin1 $c [format %c $c] }
for {set c 97} {$c <= 122} {incr c} { lappend latin1 $c [format %c $c] }

proc recode {text} {
    global latin1
    set lines [split $text \n]
    # Glyph name of each metric line, and the bounding box of each glyph.
    set present {}
    foreach line $lines {
        if {[regexp {^C\s.*;\s*N\s+(\S+)\s*;} $line -> name]} {
            dict set present $name 1
            if {[regexp {;\s*B\s+(\S+)\s+(\S+)\s+(\S+)\s+(\S+)} $line -> \
                    llx lly urx ury]} {
                dict set boxes $name [list $llx $lly $urx $ury]
            }
        }
    }
    # Code chosen for each glyph: the first name of a code that is present.
    set codeOf {}
    foreach {code names} $latin1 {
        foreach name $names {
            if {[dict exists $present $name]} {
                if {![dict exists $codeOf $name]} {
                    dict set codeOf $name $code
                } else {
                    # A glyph serving two codes: the second one gets a copy.
                    dict lappend extra $name $code
                }
                break
            }
        }
    }
    set out {}
    set count 0
    set extraLines {}
    foreach line $lines {
        if {[regexp {^C\s+-?\d+\s*;(.*;\s*N\s+(\S+)\s*;.*)$} $line -> rest name]} {
            set code -1
            if {[dict exists $codeOf $name]} {
                set code [dict get $codeOf $name]
            }
            lappend out "C $code ;$rest"
            if {[info exists extra] && [dict exists $extra $name]} {
                foreach c [dict get $extra $name] {
                    set dup [regsub {N\s+\S+\s*;} $rest {}]
                    lappend extraLines "C $c ;$dup"
                }
            }
            continue
        }
        lappend out $line
    }
    # Extra lines go before EndCharMetrics, with the count raised.
    set result {}
    foreach line $out {
        if {[regexp {^StartCharMetrics\s+(\d+)} $line -> n]} {
            set line "StartCharMetrics [expr {$n + [llength $extraLines]}]"
        } elseif {[string match EndCharMetrics* $line]} {
            lappend result {*}$extraLines
        } elseif {[string match EncodingScheme* $line]} {
            set line "EncodingScheme ISOLatin1Encoding"
        } elseif {[regexp {^Ascender\s+0\s*$} $line] && [dict exists $boxes d]} {
            # The URW files give no ascender and descender: take them from
            # the glyphs that define them.
            set line "Ascender [lindex [dict get $boxes d] 3]"
        } elseif {[regexp {^Descender\s+0\s*$} $line] && [dict exists $boxes p]} {
            set line "Descender [lindex [dict get $boxes p] 1]"
        }
        lappend result $line
    }
    return [join $result \n]
}

foreach {name urw how} $fonts {
    set src [file join $urwDir $urw.afm]
    if {![file readable $src]} {
        puts stderr "fill-afm.tcl: $src missing (install fonts-urw-base35)"
        exit 1
    }
    set f [open $src r]
    set text [read $f]
    close $f
    if {$how eq "latin1"} {
        set text [recode $text]
    }
    set dst [file join $outDir $name.afm]
    set tmp $dst.[pid].tmp
    set f [open $tmp w]
    fconfigure $f -translation lf
    puts -nonewline $f $text
    close $f
    file rename -force $tmp $dst
}
