#!/usr/bin/env bash
# Configures, builds and runs the tests in one build folder.
# Usage: scripts/build-and-test.sh [build-dir] [extra cmake args...] [-- extra ctest args...]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
dir="${1:-build}"
shift || true
cmake_args=()
ctest_args=()
while [ $# -gt 0 ]; do
  if [ "$1" = "--" ]; then shift; ctest_args=("$@"); break; fi
  cmake_args+=("$1"); shift
done
jobs="$(nproc)"
cmake -S . -B "$dir" -G Ninja "${cmake_args[@]}"
cmake --build "$dir" --parallel "$jobs"
ctest --test-dir "$dir" --output-on-failure --parallel "$jobs" "${ctest_args[@]}"
