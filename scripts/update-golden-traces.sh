#!/usr/bin/env bash
# Rewrites the golden request traces (tests/gates/golden/*.trace) from this
# build after an intended change, then shows what changed. Review the diff
# and commit it with the change that caused it.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc 2>/dev/null || echo 2)" --target lanoric_tests
LANORIC_SCENARIO= LANORIC_TRACE= LANORIC_UPDATE_GOLDEN=1 \
  build/default/tests/lanoric_tests --gtest_filter='GoldenTraces.EveryCallTracesAsItsGoldenFile' >/dev/null
git add -N tests/gates/golden
git --no-pager diff --stat -- tests/gates/golden
