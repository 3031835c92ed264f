#!/usr/bin/env bash
# The Windows tier: cross-builds lanoric.dll and its Windows test programs
# with MinGW-w64, runs them under Wine in a fresh, throwaway prefix, and
# checks the DLL's export table against the public header.
#
#   run_wine_tier.sh <source dir> [build dir]
#
# Without a build dir the "windows" CMake preset is used (build/windows).
# Exits non-zero when the build, a test or the export check fails.
set -uo pipefail

if [[ $# -lt 1 || $# -gt 2 ]]; then
  echo "usage: $0 <source dir> [build dir]" >&2
  exit 2
fi
source_dir=$(cd "$1" && pwd)
build_dir=${2:-}

readonly PROGRAMS=(lanoric_conformance_tests lanoric_windows_tier_tests lanoric_driver_registry_wine_tests
  lanoric_driver_tier_tests)
readonly WINE_START_TIMEOUT_S=300  # a new prefix can take a minute or more
readonly PROGRAM_TIMEOUT_S=300

log() { echo "== wine tier: $*"; }

# ------------------------------------------------------------------ build
if [[ -z $build_dir ]]; then
  build_dir=$source_dir/build/windows
  log "cross-building with the windows preset into $build_dir"
  (cd "$source_dir" && cmake --preset windows >/dev/null && cmake --build --preset windows) || {
    echo "FAIL: the Windows cross build failed"
    exit 1
  }
else
  mkdir -p "$build_dir"
  build_dir=$(cd "$build_dir" && pwd)
  log "cross-building into $build_dir"
  { cmake -S "$source_dir" -B "$build_dir" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release >/dev/null &&
      cmake --build "$build_dir"; } || {
    echo "FAIL: the Windows cross build failed"
    exit 1
  }
fi

# ------------------------------------------------------------------- Wine
find_wine() {
  local candidate
  for candidate in "$(command -v wine64 || true)" /usr/lib/wine/wine64 "$(command -v wine || true)"; do
    if [[ -n $candidate && -x $candidate ]]; then
      echo "$candidate"
      return 0
    fi
  done
  return 1
}
find_wineserver() {
  local candidate
  for candidate in "$(command -v wineserver || true)" /usr/lib/wine/wineserver64 /usr/lib/wine/wineserver; do
    if [[ -n $candidate && -x $candidate ]]; then
      echo "$candidate"
      return 0
    fi
  done
  return 1
}
wine=$(find_wine) || {
  echo "FAIL: no wine64 found (Debian package wine64)"
  exit 1
}
wineserver=$(find_wineserver) || wineserver=""

WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/lanoric-wine.XXXXXX")
export WINEPREFIX
export WINEDEBUG=-all
# No Mono or Gecko installers on first start, no window system: message boxes
# return at once.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

# shellcheck disable=SC2317  # called through the EXIT trap
cleanup() {
  if [[ -n $wineserver ]]; then
    "$wineserver" -k >/dev/null 2>&1 || true
    "$wineserver" -w >/dev/null 2>&1 || true
  fi
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

log "preparing a fresh prefix in $WINEPREFIX with $wine"
started=$SECONDS
if ! timeout "$WINE_START_TIMEOUT_S" "$wine" wineboot -i >"$WINEPREFIX.boot.log" 2>&1; then
  cat "$WINEPREFIX.boot.log"
  rm -f "$WINEPREFIX.boot.log"
  echo "FAIL: wineboot did not finish within ${WINE_START_TIMEOUT_S}s"
  exit 1
fi
rm -f "$WINEPREFIX.boot.log"
# Report Windows 10 to GetVersionEx, as a current machine does.
timeout "$WINE_START_TIMEOUT_S" "$wine" winecfg /v win10 >/dev/null 2>&1 || log "could not set the Windows version"
# Let the prefix's first start finish before the tests begin: until then its
# service manager stays locked, and a kernel driver's start waits for it.
if [[ -n $wineserver ]]; then
  timeout "$WINE_START_TIMEOUT_S" "$wineserver" -w || log "the prefix's first start did not finish"
fi
log "prefix ready after $((SECONDS - started))s"

# ------------------------------------------------------------------ tests
passed=0
failed=0
status=0

for program in "${PROGRAMS[@]}"; do
  exe=$build_dir/$program.exe
  if [[ ! -f $exe ]]; then
    echo "FAIL: $exe was not built"
    failed=$((failed + 1))
    status=1
    continue
  fi
  log "running $program"
  output=$(mktemp)
  # Wine's console ends lines with CR LF.
  (cd "$build_dir" && timeout "$PROGRAM_TIMEOUT_S" "$wine" "$exe" --gtest_color=no) 2>&1 | tr -d '\r' >"$output"
  rc=${PIPESTATUS[0]}
  cat "$output"
  ran_passed=$(sed -nE 's/^\[  PASSED  \] ([0-9]+) tests?\.?.*/\1/p' "$output" | tail -1)
  ran_failed=$(sed -nE 's/^ *([0-9]+) FAILED TESTS?$/\1/p' "$output" | tail -1)
  rm -f "$output"
  passed=$((passed + ${ran_passed:-0}))
  failed=$((failed + ${ran_failed:-0}))
  if [[ $rc -ne 0 ]]; then
    status=1
    # A crash or a time-out leaves no summary: count the program as failed.
    if [[ -z ${ran_failed:-} ]]; then
      echo "FAIL: $program exited with status $rc"
      failed=$((failed + 1))
    fi
  fi
done

log "checking the DLL's export table"
if bash "$source_dir/tests/api/exports_check.sh" "$source_dir" "$build_dir"; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
  status=1
fi

echo "wine-tier: $passed passed, $failed failed"
exit $status
