#!/usr/bin/env bash
# Checks that a freestanding static library needs nothing from outside
# itself: every symbol its objects reference is defined by one of them, except
# memcpy, memset and memmove, which the compiler may emit for copies and
# clears of plain aggregates and which every kernel and C runtime provides.
#
#   freestanding_symbols.sh NM ARCHIVE
#       lists the outside symbols ARCHIVE references; fails when there is one
#   freestanding_symbols.sh --self-test CXX NM
#       shows that this check and the compiler flags catch what they are for
#
# CXX is compiled with the flags the library is built with.
set -euo pipefail

readonly ALLOWED='^(memcpy|memset|memmove)$'
readonly FLAGS=(-std=c++20 -O2 -ffreestanding -nostdinc++ -fno-exceptions -fno-rtti)

# The symbols FILE references that none of its objects defines and that are
# not allowed.
outside_symbols() {
  local nm=$1 file=$2 listing
  listing=$("$nm" --format=posix "$file")
  comm -23 <(awk 'NF >= 2 && $2 == "U" {print $1}' <<<"$listing" | sort -u) \
    <(awk 'NF >= 2 && $2 != "U" {print $1}' <<<"$listing" | sort -u) |
    grep -Ev "$ALLOWED" || true
}

check() {
  local nm=$1 archive=$2 outside
  [[ -f $archive ]] || {
    echo "FAIL: $archive does not exist"
    return 1
  }
  outside=$(outside_symbols "$nm" "$archive")
  if [[ -n $outside ]]; then
    echo "FAIL: $(basename "$archive") references symbols from outside itself:"
    sed 's/^/    /' <<<"$outside"
    return 1
  fi
  echo "ok: $(basename "$archive") references nothing beyond memcpy, memset and memmove"
}

self_test() {
  local cxx=$1 nm=$2 dir status=0
  dir=$(mktemp -d)
  trap 'rm -rf "$dir"' RETURN

  # A copy of a large aggregate may become memcpy: allowed.
  cat >"$dir/clean.cpp" <<'SRC'
struct Block { unsigned char bytes[4096]; };
void CopyBlock(Block& to, const Block& from) { to = from; }
SRC
  # A call into the C runtime is not.
  cat >"$dir/outside.cpp" <<'SRC'
extern "C" int puts(const char* text);
int Say() { return puts("hello"); }
SRC
  # Nor is a standard C++ header.
  cat >"$dir/header.cpp" <<'SRC'
#include <cstring>
SRC
  "$cxx" "${FLAGS[@]}" -c "$dir/clean.cpp" -o "$dir/clean.o"
  "$cxx" "${FLAGS[@]}" -c "$dir/outside.cpp" -o "$dir/outside.o"
  if [[ -n $(outside_symbols "$nm" "$dir/clean.o") ]]; then
    echo "FAIL: self-test: a plain aggregate copy was reported"
    status=1
  fi
  if [[ $(outside_symbols "$nm" "$dir/outside.o") != puts ]]; then
    echo "FAIL: self-test: a call of puts was not reported"
    status=1
  fi
  if "$cxx" "${FLAGS[@]}" -c "$dir/header.cpp" -o "$dir/header.o" 2>/dev/null; then
    echo "FAIL: self-test: a standard C++ header compiled with these flags"
    status=1
  fi
  [[ $status -eq 0 ]] && echo "ok: the freestanding check catches outside calls and standard headers"
  return $status
}

case ${1:-} in
  --self-test)
    [[ $# -eq 3 ]] || { echo "usage: $0 --self-test CXX NM" >&2; exit 2; }
    self_test "$2" "$3"
    ;;
  *)
    [[ $# -eq 2 ]] || { echo "usage: $0 NM ARCHIVE | --self-test CXX NM" >&2; exit 2; }
    check "$1" "$2"
    ;;
esac
