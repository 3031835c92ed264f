#!/usr/bin/env bash
# Installs what building and testing Lanoric needs on a Debian machine.
#   scripts/install-dependencies.sh          the Linux build and its tests
#   scripts/install-dependencies.sh windows  also the MinGW-w64 cross compiler and Wine
set -euo pipefail

packages=(cmake ninja-build g++ gcc libgtest-dev libgmock-dev googletest python3 binutils)
# The CLI: its command line (CLI11) and its JSON output (nlohmann-json).
packages+=(libcli11-dev nlohmann-json3-dev)
# Benchmarks (Google Benchmark).
packages+=(libbenchmark-dev)
if [[ "${1:-}" == "windows" ]]; then
  packages+=(g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 wine wine64)
fi

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if (( ${#missing[@]} == 0 )); then
  exit 0
fi

sudo=""
if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
