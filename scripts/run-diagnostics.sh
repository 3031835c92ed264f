#!/usr/bin/env bash
# The main job: builds the library, the simulated machine and the CLI, then
# runs the diagnostics on the built-in simulated machine (or on the scenario
# file given as the first argument).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-dependencies.sh
cmake --preset default -DLANORIC_BUILD_TESTS=OFF >/dev/null
cmake --build --preset default --target lanoric_cli

lanoric=build/default/lanoric
scenario=()
if [[ $# -gt 0 ]]; then scenario=(--scenario "$1"); fi

echo "== lanoric system"
"$lanoric" "${scenario[@]}" system
echo
echo "== lanoric list"
"$lanoric" "${scenario[@]}" list
echo
echo "== lanoric link"
"$lanoric" "${scenario[@]}" link
echo
echo "== lanoric selftest"
"$lanoric" "${scenario[@]}" selftest
