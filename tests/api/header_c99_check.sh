#!/usr/bin/env bash
# The public header compiles as C99 and as C++, with its layout checks.
set -euo pipefail
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat > "$work/use.c" <<'C'
#include "api/lanoric.h"
int main(void) {
  AdapterList list;
  AdapterListA narrow;
  (void)list;
  (void)narrow;
  return (int)(sizeof(AdapterList) + sizeof(AdapterListA)) - (34312 + 17416);
}
C
gcc -std=c99 -Wall -Wextra -Werror -I"$src/src" -o "$work/use_c" "$work/use.c"
"$work/use_c"
cp "$work/use.c" "$work/use.cpp"
g++ -std=c++20 -Wall -Wextra -Werror -I"$src/src" -o "$work/use_cpp" "$work/use.cpp"
"$work/use_cpp"
echo "lanoric.h compiles as C99 and C++ with the record sizes"
