#!/usr/bin/env bash
# Configures, builds and runs the tests in one build folder.
# Usage: scripts/build-and-test.sh [build-dir] [extra cmake args...] [-- extra ctest args...]
#   BUILD_TARGET   build only this target (default: all)
#   TEST_JOBS      tests run at once (default: the number of processors)
# Test builds carry line tables only (-g1): enough for sanitizer and crash backtraces, and much
# quicker to compile and link than full debug information; pass your own
# -DCMAKE_CXX_FLAGS_RELWITHDEBINFO to change it.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
dir="${1:-build}"
shift || true
cmake_args=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")
ctest_args=()
while [ $# -gt 0 ]; do
  if [ "$1" = "--" ]; then shift; ctest_args=("$@"); break; fi
  cmake_args+=("$1"); shift
done
jobs="$(nproc)"
cmake -S . -B "$dir" -G Ninja "${cmake_args[@]}"
cmake --build "$dir" --parallel "$jobs" ${BUILD_TARGET:+--target "$BUILD_TARGET"}
ctest --test-dir "$dir" --output-on-failure --parallel "${TEST_JOBS:-$jobs}" "${ctest_args[@]}"
