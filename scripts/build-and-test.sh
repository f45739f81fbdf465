#!/usr/bin/env bash
# Configures, builds and runs the tests in one build folder.
# Usage: scripts/build-and-test.sh [build-dir] [extra cmake args...] [-- extra ctest args...]
#   BUILD_TARGET   build only this target (default: all)
#   TEST_JOBS      tests run at once (default: three per processor: most tests wait on streams,
#                  sound and time-outs rather than compute)
# Test builds carry line tables only (-g1): enough for sanitizer and crash backtraces, and much
# quicker to compile and link than full debug information; pass your own
# -DCMAKE_CXX_FLAGS_RELWITHDEBINFO to change it. Where lld is installed it links (a fraction of
# the default linker's time for the test executables).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
dir="${1:-build}"
shift || true
cmake_args=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")
if command -v ld.lld >/dev/null; then
  for kind in EXE SHARED MODULE; do cmake_args+=("-DCMAKE_${kind}_LINKER_FLAGS=-fuse-ld=lld"); done
fi
ctest_args=()
while [ $# -gt 0 ]; do
  if [ "$1" = "--" ]; then shift; ctest_args=("$@"); break; fi
  cmake_args+=("$1"); shift
done
jobs="$(nproc)"
cmake -S . -B "$dir" -G Ninja "${cmake_args[@]}"
cmake --build "$dir" --parallel "$jobs" ${BUILD_TARGET:+--target "$BUILD_TARGET"}
ctest --test-dir "$dir" --output-on-failure --parallel "${TEST_JOBS:-$((3 * jobs))}" "${ctest_args[@]}"
