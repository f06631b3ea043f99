# A fake PostScript interpreter for the readers that run "gs": a shell
# script first on the search path that records its words (args.N), its
# temporary directory variables (tmp.N), its process id and the document
# it is fed, then acts by MODE.

set ::fakeGsScript {#!/bin/sh
log=$FAKE_GS_LOG
n=$(ls "$log" | grep -c '^args\.')
printf '%s\n' "$@" > "$log/args.$n"
printf '%s\n' "$TMPDIR" "$TEMP" "$TMP" > "$log/tmp.$n"
echo $$ > "$log/pid"
case $FAKE_GS_MODE in
pages)
    cat > "$log/stdin"
    printf 'P6\n# made by a fake\n2 1\n255\n\377\000\000\000\377\000'
    printf '\nP6 1 1 255\n\000\000\377\n' ;;
wide)
    printf 'P6\n40000 1\n255\n'; exec sleep 100 ;;
huge)
    printf 'P6\n32767 32767\n255\n'; exec sleep 100 ;;
junk)
    printf 'hello\n'; exec sleep 100 ;;
short)
    cat > /dev/null; printf 'P6\n2 2\n255\n\000\000\000' ;;
plain)
    printf 'P3\n1 1\n255\n0 0 0\n'; exec sleep 100 ;;
badmaxval)
    printf 'P6\n1 1\n70000\n'; exec sleep 100 ;;
nospace)
    printf 'P6\n1 1x'; exec sleep 100 ;;
none)
    cat > /dev/null ;;
hang)
    exec sleep 100 ;;
slowpages)
    while :; do printf 'P6 1 1 255\n\000\000\377\n'; sleep 0.3; done ;;
manypages)
    i=0
    while [ $i -lt 10001 ]; do printf 'P5 1 1 255\n\000'; i=$((i + 1)); done
    exec sleep 100 ;;
error)
    cat > /dev/null
    printf 'P6 1 1 255\n\000\000\377\n'
    printf 'Error: /invalidfileaccess in --file--\nOperand stack:\n   f   (/etc/passwd)\n'
    exit 1 ;;
pdferror)
    cat > /dev/null
    printf '   **** Error: Cannot find a %%%%EOF marker anywhere in the file.\n   No pages will be processed.\n'
    exit 1 ;;
text)
    cat > /dev/null; printf 'hello\nworld\n'; exit 1 ;;
killed)
    cat > /dev/null; printf 'P6 1 1 255\n\000\000\377\n'; kill -9 $$ ;;
rows)
    cat > /dev/null
    printf 'P6\n3 2\n255\n\001\002\003\004'; sleep 0.1
    printf '\005\006\007\010\011\012\013\014'; sleep 0.1
    printf '\015\016\017\020\021\022'; sleep 0.1
    printf 'P5 2 1 255\n\000\377'; sleep 0.1
    printf '\nP5 2 1 255\n\200'; sleep 0.1; printf '\100' ;;
cutrows)
    cat > /dev/null
    printf 'P6\n2 3\n255\n\001\002\003\004\005\006\007'; sleep 0.1
    printf '\010\011' ;;
bigpage)
    cat > /dev/null
    printf 'P5 1 1 255\n\000P5\n2000 1000\n255\n'; head -c 2000000 /dev/zero ;;
bigcut)
    cat > /dev/null
    printf 'P5\n2000 1000\n255\n'; head -c 1999999 /dev/zero ;;
output)
    cat > /dev/null; cat "$log/output" ;;
killedinpage)
    cat > /dev/null
    printf 'P6 1 1 255\n\000\000\377\nP5 300 200 255\n'; head -c 30000 /dev/zero
    kill -9 $$ ;;
bytewise)
    cat > /dev/null
    for c in P 6 ' ' 3 ' ' 2 ' ' 2 5 5 '\n' '\001' '\002' '\003' '\004' '\005' \
             '\006' '\007' '\010' '\011' '\012' '\013' '\014' '\015' '\016' \
             '\017' '\020' '\021' '\022'; do
        printf "$c"
    done ;;
closed)
    cat > /dev/null; printf 'P6 1 1 255\n\001\002\003'; exec >&-; exec sleep 100 ;;
orphan)
    cat > /dev/null; printf 'P6 1 1 255\n\001\002\003'
    sleep 100 &
    echo $! > "$log/child"
    exit 0 ;;
esac
}

# Puts a fake gs acting by MODE first on the search path; returns the
# directory of its records.
proc fakeGs {mode} {
    set dir [file join [temporaryDirectory] fakegs-[incr ::fakeGsCount]]
    file delete -force $dir
    file mkdir $dir/bin
    set f [open $dir/bin/gs w]
    puts -nonewline $f $::fakeGsScript
    close $f
    file attributes $dir/bin/gs -permissions 0755
    if {![info exists ::fakeGsSavedPath]} {
        set ::fakeGsSavedPath $::env(PATH)
    }
    set ::env(PATH) $dir/bin:$::fakeGsSavedPath
    set ::env(FAKE_GS_MODE) $mode
    set ::env(FAKE_GS_LOG) $dir
    lappend ::fakeGsDirs $dir
    return $dir
}

# Restores the search path and removes the records.
proc unsetFakeGs {} {
    if {[info exists ::fakeGsDirs]} {
        file delete -force {*}$::fakeGsDirs
        unset ::fakeGsDirs
    }
    if {[info exists ::fakeGsSavedPath]} {
        set ::env(PATH) $::fakeGsSavedPath
        unset ::fakeGsSavedPath
    }
    unset -nocomplain ::env(FAKE_GS_MODE) ::env(FAKE_GS_LOG)
}
