#!/usr/bin/env bash
# The datatable command against SQLite's in-memory tables (its Tcl package)
# and tcllib's struct::matrix, on the same data in one run: sort on two
# columns of 10^6 rows, find {$x > 0.5} over 10^6 rows (also against the
# same filter as a Tcl loop over the rows), dump and restore of 10^6 x 5
# cells, all on the rows as loaded, and the restore per cell against our
# own CSV import of the same table; then find and dump again after an
# in-place sort.  Prints "name: ours X ms, peer Y ms, ratio Z" lines
# (ratio below 1: ours is faster).  Set DATATABLE_ROWS for another row
# count.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KEZ_BUILD_DIR:-$top/build/default}
export KEZ_LIBRARY=${KEZ_LIBRARY:-$top/library}
exec "$build/bin/kezsh" "$top/bench/datatablecmd.tcl" "${DATATABLE_ROWS:-1000000}"
