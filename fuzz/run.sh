#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs each for a while on its
# seed corpus (fuzz/corpus/<target>); what a run finds new is kept outside the repository.
# usage: fuzz/run.sh [seconds per target, default 20] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
shift || true
CXX=${FUZZ_CXX:-clang++-19}
cmake -S fuzz -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER="$CXX" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j "$(nproc 2>/dev/null || echo 2)"
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(unzip paths output cmdline parse patterns catalog)
# One target a core at a time: each runs for a fixed time, so this halves the wait on two.
run_target() {
  local t=$1 found log start
  start=$(date +%s)
  found=$(mktemp -d)
  log=$(mktemp)
  mkdir -p "fuzz/corpus/$t"
  # The corpus alone first, then new inputs for the given time; a finding stops the run.
  if build-fuzz/fuzz_$t -runs=0 "fuzz/corpus/$t" >"$log" 2>&1 &&
     build-fuzz/fuzz_$t -max_total_time="$seconds" -timeout=10 -rss_limit_mb=1024 \
       -artifact_prefix="$found/" "$found" "fuzz/corpus/$t" >>"$log" 2>&1; then
    echo "fuzz $t: $(grep -Eo 'Done [0-9]+ runs' "$log" | tail -n 1 || echo ok) ($(( $(date +%s) - start ))s)"
    rm -rf "$found" "$log"
    return 0
  fi
  echo "fuzz $t: FAILED ($(( $(date +%s) - start ))s)"
  tail -n 40 "$log"
  mkdir -p build-fuzz/findings
  for f in "$found"/crash-* "$found"/timeout-* "$found"/leak-* "$found"/oom-*; do
    [ -e "$f" ] && cp "$f" build-fuzz/findings/ && echo "kept: build-fuzz/findings/$(basename "$f")"
  done
  rm -rf "$found" "$log"
  return 1
}
. fuzz/pool.sh
run_pool "$(nproc 2>/dev/null || echo 2)" run_target "${targets[@]}"
