#!/usr/bin/env bash
# Checks that the library exports exactly the functions its public header
# declares, and that the Windows export list names the same functions.
#
#   exports_check.sh <source dir> <build dir>
#
# Checks whichever library the build directory holds: liblanoric.so (Linux:
# its dynamic symbols) or lanoric.dll (Windows: its export table, which must
# carry the undecorated names).
set -euo pipefail

if [[ $# -ne 2 ]]; then
  echo "usage: $0 <source dir> <build dir>" >&2
  exit 2
fi
source_dir=$1
build_dir=$2
header=$source_dir/src/api/lanoric.h
def_file=$source_dir/src/api/lanoric.def

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Names declared with LANORIC_API: the identifier right before the opening
# parenthesis of each declaration.
header_names() {
  grep -v '^[[:space:]]*#' "$header" |
    grep -oE '\bLANORIC_API\b[^(;]*\(' |
    sed -E 's/\($//; s/.*[^A-Za-z0-9_]([A-Za-z_][A-Za-z0-9_]*)[[:space:]]*$/\1/' |
    sort
}

# Names listed after EXPORTS in the .def file (ordinals and options dropped).
def_names() {
  awk '
    { sub(/;.*/, "") }
    /^[[:space:]]*EXPORTS[[:space:]]*$/ { in_exports = 1; next }
    /^[[:space:]]*(LIBRARY|NAME|DESCRIPTION|STACKSIZE|HEAPSIZE|SECTIONS|VERSION)([[:space:]]|$)/ { in_exports = 0; next }
    in_exports && NF > 0 { name = $1; sub(/[=@].*/, "", name); print name }
  ' "$def_file" | sort
}

# Our symbols in the shared object's dynamic table: defined, global, not
# weak, not versioned (the C and C++ runtimes' symbols carry versions), not
# the linker's own markers.
so_names() {
  nm -D --defined-only "$1" |
    awk 'NF >= 3 && $2 ~ /^[TDBRGS]$/ && $3 !~ /@/ { print $3 }' |
    grep -vxE '_init|_fini|_edata|_end|__bss_start|__data_start|_IO_stdin_used' |
    sort
}

# The names of a DLL's export table.
dll_names() {
  x86_64-w64-mingw32-objdump -p "$1" |
    awk '/^\[Ordinal\/Name Pointer\] Table/ { in_table = 1; next }
         in_table && NF == 0 { in_table = 0 }
         in_table && /^[[:space:]]*\[[[:space:]]*[0-9]+\]/ { sub(/^[[:space:]]*\[[[:space:]]*[0-9]+\][[:space:]]*/, ""); print $1 }' |
    sort
}

# Compares two sorted name lists; prints a labelled diff when they differ.
compare() {
  local expected_label=$1 expected=$2 actual_label=$3 actual=$4
  if ! diff -u --label "$expected_label" --label "$actual_label" "$expected" "$actual" >"$work/diff"; then
    echo "FAIL: $actual_label differs from $expected_label (- missing, + unexpected):"
    cat "$work/diff"
    return 1
  fi
  echo "ok: $actual_label matches $expected_label ($(wc -l <"$expected") names)"
}

header_names >"$work/header"
def_names >"$work/def"
if [[ ! -s $work/header ]]; then
  echo "FAIL: no LANORIC_API declarations found in $header"
  exit 1
fi
if [[ -n $(uniq -d "$work/header") ]]; then
  echo "FAIL: names declared twice in $header:"
  uniq -d "$work/header"
  exit 1
fi

status=0
compare "src/api/lanoric.h" "$work/header" "src/api/lanoric.def" "$work/def" || status=1

checked=0
if [[ -f $build_dir/liblanoric.so ]]; then
  so_names "$build_dir/liblanoric.so" >"$work/so"
  compare "src/api/lanoric.h" "$work/header" "liblanoric.so dynamic symbols" "$work/so" || status=1
  checked=1
fi
if [[ -f $build_dir/lanoric.dll ]]; then
  dll_names "$build_dir/lanoric.dll" >"$work/dll"
  compare "src/api/lanoric.h" "$work/header" "lanoric.dll export table" "$work/dll" || status=1
  checked=1
fi
if [[ $checked -eq 0 ]]; then
  echo "FAIL: neither liblanoric.so nor lanoric.dll in $build_dir"
  status=1
fi
exit $status
