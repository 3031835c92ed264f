#!/usr/bin/env bash
# Builds everything and passes every test:
#   1. the Linux build with the whole suite on the simulated machine,
#   2. the same suite in the sanitizer build (AddressSanitizer + UBSan),
#   3. the Windows cross build, run under Wine (the Windows tier).
# Fails when any test fails. The fuzz targets' corpora replay as ctest tests
# in both Linux builds; benchmarks are built here and run by scripts/bench.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
started=$SECONDS

scripts/install-dependencies.sh windows

echo "== Linux build and tests"
cmake --preset default -DLANORIC_BUILD_TESTS=ON >/dev/null
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$jobs"

echo "== Sanitizer build and tests"
cmake --preset sanitize >/dev/null
cmake --build --preset sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --preset sanitize -j "$jobs"

echo "== Windows build under Wine"
bash tests/windows/run_wine_tier.sh "$PWD"

echo "All tests passed in $((SECONDS - started)) s."
