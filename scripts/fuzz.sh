#!/usr/bin/env bash
# Builds the fuzz targets (the `fuzz` preset: clang, libFuzzer, AddressSanitizer
# and UBSan) and runs each for SECONDS (default 60) on its corpus in
# tests/fuzz/corpus/<name>/. New inputs are collected in a scratch directory
# and merged into the corpus afterwards (only those that add coverage), so
# the corpus keeps the finds. Prints executions per second per target.
#   scripts/fuzz.sh [SECONDS] [TARGET...]
# A crash leaves its input in build/fuzz/artifacts/<name>/ and makes the
# script fail; add the input to the corpus once it is fixed, so that the
# replay tests keep it fixed.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
jobs=$(nproc 2>/dev/null || echo 2)
(( jobs > 8 )) && jobs=8

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"

bin=build/fuzz/tests/fuzz
targets=("$@")
if (( ${#targets[@]} == 0 )); then
  for path in tests/fuzz/*_fuzz.cpp; do
    name=$(basename "$path" _fuzz.cpp)
    targets+=("$name")
  done
fi

# The targets reuse one simulated machine across inputs, which keeps
# allocations from one input to the next; in-process leak checks would take
# that for leaks. LeakSanitizer still runs at exit, and the sanitizer build's
# replay tests check every corpus input for leaks.
export ASAN_OPTIONS=${ASAN_OPTIONS:-malloc_context_size=8:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LANORIC_SCENARIO= LANORIC_TRACE=

failed=()
summary=()
for name in "${targets[@]}"; do
  corpus=tests/fuzz/corpus/$name
  finds=build/fuzz/finds/$name
  artifacts=build/fuzz/artifacts/$name
  log=build/fuzz/logs/$name.log
  mkdir -p "$corpus" "$finds" "$artifacts" "$(dirname "$log")"
  echo "== $name: ${seconds}s"
  status=0
  "$bin/${name}_fuzz" -max_total_time="$seconds" -max_len=65536 -detect_leaks=0 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$finds" "$corpus" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  if (( status != 0 )); then
    failed+=("$name")
    grep -E "invariant broken|ERROR:|runtime error|SUMMARY" "$log" | head -5 || true
    echo "   crash input: $(ls -t "$artifacts" | head -1) (log: $log)"
  fi
  # Keep what adds coverage; the scratch directory goes.
  before=$(ls "$corpus" | wc -l)
  "$bin/${name}_fuzz" -merge=1 -max_len=65536 -detect_leaks=0 "$corpus" "$finds" >>"$log" 2>&1 || true
  after=$(ls "$corpus" | wc -l)
  rm -rf "$finds"
  summary+=("$(printf '%-24s %10s runs %8s exec/s %5s new corpus inputs' "$name" "${runs:-?}" "${rate:-?}" \
    "$((after - before))")")
done

echo
echo "== fuzz summary (${seconds}s each)"
printf '%s\n' "${summary[@]}"
if (( ${#failed[@]} > 0 )); then
  echo "Crashes in: ${failed[*]}"
  exit 1
fi
