#!/usr/bin/env bash
# Runs every fuzz target of the build directory $1 for FUZZ_SECONDS each,
# starting from its seed corpus in fuzz/corpus/<target>/ (and its dictionary
# fuzz/<target>.dict, if any).  Fails on any
# crash, leak, sanitizer report or input slower than 2 s.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build/fuzz}" && pwd)
seconds=${FUZZ_SECONDS:-60}
export KEZ_LIBRARY="$top/library"
# An undefined-behaviour report stops the target like a crash: the build
# would otherwise only print it and go on.
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
work=$(mktemp -d /tmp/kez-fuzz.XXXXXX)
trap 'rm -rf "$work"' EXIT
status=0
for target in "$build"/fuzz/*_fuzz; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus="$work/$name"
  mkdir -p "$corpus"
  [ -d "$top/fuzz/corpus/$name" ] && cp -r "$top/fuzz/corpus/$name/." "$corpus/"
  dict=()
  [ -f "$top/fuzz/$name.dict" ] && dict=(-dict="$top/fuzz/$name.dict")
  echo "fuzz: $name for ${seconds}s"
  if ! (cd "$work" && "$target" -max_total_time="$seconds" -timeout=2 \
          -rss_limit_mb=4096 -print_final_stats=0 "${dict[@]}" "$corpus" >"$work/$name.log" 2>&1); then
    echo "fuzz: $name FAILED"
    tail -n 40 "$work/$name.log"
    status=1
  fi
done
exit $status
