#!/usr/bin/env bash
# Builds the libFuzzer targets with clang++ in their own build folder and runs each for a bounded
# time on a copy of its seed corpus, one per processor at a time. Exits non-zero when a target
# crashes, leaks, times out or trips one of its checks; the input that did it is kept in the
# artifacts folder.
#   FUZZ_SECONDS_EACH (default 7), FUZZ_BUILD_DIR (default build-fuzz), FUZZ_JOBS (default 3)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${FUZZ_SECONDS_EACH:-7}
jobs=${FUZZ_JOBS:-3}
targets=(m3u ram pls asx xspf rss smil addlink)

# Assertions stay on.
cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
  -DQUORVEL_FUZZ=ON -DBUILD_TESTING=OFF -DQUORVEL_BENCH=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target quorvel_fuzzers

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT
artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts"

# One target per processor at a time; each keeps its own log and status.
fuzz_one() {
  local t=$1
  mkdir -p "$work/$t"
  cp "$root/fuzz/corpus/$t/"* "$work/$t/"
  # stderr of the target is closed: AddLink reports every dropped link there.
  local rc=0
  "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -close_fd_mask=2 -print_final_stats=1 -artifact_prefix="$artifacts/${t}-" "$work/$t" \
    >"$work/$t.log" 2>&1 || rc=$?
  echo "$rc" >"$work/$t.status"
}
running=0
for t in "${targets[@]}"; do
  echo "== fuzz_$t for ${seconds}s"
  fuzz_one "$t" &
  if ((++running >= $(nproc))); then wait -n; running=$((running - 1)); fi
done
wait

failed=()
for t in "${targets[@]}"; do
  if [ "$(cat "$work/$t.status")" != 0 ]; then
    failed+=("$t")
    tail -n 60 "$work/$t.log"
  else
    echo "fuzz_$t: $(grep -E '^stat::number_of_executed_units' "$work/$t.log" || true)"
  fi
done

if ((${#failed[@]})); then
  echo "fuzzing found faults in: ${failed[*]} (inputs in $artifacts)"
  exit 1
fi
echo "fuzzing clean: ${#targets[@]} targets, ${seconds}s each"
