#!/usr/bin/env bash
# Rewrites driver/default_machine_record.inc, the built-in default machine of
# the kernel-mode device model, from the simulated machine's default
# scenario. Run it after a change to that scenario or to the model's adapter
# configuration (the Linux suite says when: Bridge.UnconfiguredItRunsTheBuiltInDefaultMachine).
#   scripts/update-driver-records.sh [build dir]
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-$source_dir/build/default}
cmake --build "$build_dir" --target lanoric_config_record
"$build_dir/lanoric_config_record" --inc default "$source_dir/driver/default_machine_record.inc"
echo "wrote driver/default_machine_record.inc"
