#!/usr/bin/env bash
# docs/export-coverage.md is what the test suite gives now.
#   export_coverage_check.sh <source dir> [build dir]
set -euo pipefail
python3 "$1/scripts/update-export-coverage.py" --check "$1"
