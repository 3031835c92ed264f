#!/usr/bin/env bash
# Checks that the body of every exported function goes through GuardExport,
# so that no C++ exception can reach a caller: each name of the export list
# has one definition in the library's sources, and GuardExport is called
# within its first lines.
#
#   export_guard_check.sh <source dir> [build dir]
#
# A self-test first runs the check on a small tree with one guarded and one
# unguarded export and expects exactly the unguarded one to be reported.
set -euo pipefail

if [[ $# -lt 1 || $# -gt 2 ]]; then
  echo "usage: $0 <source dir> [build dir]" >&2
  exit 2
fi
source_dir=$1

# Lines after a definition's first line in which GuardExport must appear.
readonly BODY_LINES=3

# Prints one line per export of DEF_FILE that has no guarded definition in
# the .cpp files under SOURCES.
unguarded_exports() {
  local def_file=$1 sources=$2 name definitions
  for name in $(grep -E '^[[:space:]]+[A-Za-z_][A-Za-z0-9_]*[[:space:]]*$' "$def_file" | tr -d ' \t\r'); do
    definitions=$(grep -rhE -A"$BODY_LINES" --include='*.cpp' \
      "^[A-Za-z_][A-Za-z0-9_]*[ *]+\*?${name}\(.*\) *\{" "$sources" || true)
    if [[ -z $definitions ]]; then
      echo "$name: no definition found"
    elif ! grep -qE 'GuardExport(<[^>]*>)?\(' <<<"$definitions"; then
      echo "$name: its body does not go through GuardExport"
    fi
  done
}

self_test() {
  local dir reported
  dir=$(mktemp -d)
  trap 'rm -rf "$dir"' RETURN
  printf 'LIBRARY t\nEXPORTS\n    Guarded\n    Unguarded\n    Missing\n' >"$dir/t.def"
  cat >"$dir/t.cpp" <<'SRC'
int Guarded(int a) {
  return GuardExport<int>(0, [&] { return a; });
}
void* Unguarded(void) { return nullptr; }
SRC
  reported=$(unguarded_exports "$dir/t.def" "$dir" | cut -d: -f1 | tr '\n' ' ')
  if [[ $reported != "Unguarded Missing " ]]; then
    echo "FAIL: self-test reported '$reported' instead of 'Unguarded Missing '"
    return 1
  fi
}

self_test
problems=$(unguarded_exports "$source_dir/src/api/lanoric.def" "$source_dir/src")
if [[ -n $problems ]]; then
  echo "FAIL: exports whose exceptions could reach the caller:"
  sed 's/^/    /' <<<"$problems"
  exit 1
fi
echo "ok: every export goes through GuardExport"
