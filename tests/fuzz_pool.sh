#!/usr/bin/env bash
# fuzz/pool.sh's job pool: jobs that end at the same moment, more jobs than slots, a failing
# job, and a child of the caller's that is none of the pool's jobs.
# usage: tests/fuzz_pool.sh [rounds, default 10]
set -euo pipefail
cd "$(dirname "$0")/.."
. fuzz/pool.sh
rounds=${1:-10}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# A job waits at the gate (a file the opener holds locked) until the opener lets it go, so
# that all end together; one named bad* fails. Each leaves a mark once it ends.
job() {
  flock -s "$work/gate" true
  touch "$work/done.$1"
  [[ $1 != bad* ]]
}
open_gate() {
  exec 3>"$work/gate"
  flock -x 3
  touch "$work/locked"
  sleep 0.2
}

# usage: round SLOTS WANT_STATUS NAME...
round() {
  local slots=$1 want=$2 got=0 n
  shift 2
  rm -f "$work"/done.* "$work/locked"
  # The opener is a child of this shell too: the pool is not to count it as its own.
  open_gate &
  local opener=$!
  until [ -e "$work/locked" ]; do sleep 0.01; done
  run_pool "$slots" job "$@" || got=$?
  [ "$got" = "$want" ] || fail "$slots slots, jobs $*: status $got, not $want"
  for n in "$@"; do
    [ -e "$work/done.$n" ] || fail "$slots slots: run_pool returned before job $n ended"
  done
  wait "$opener"
}

seven=(unzip paths output cmdline parse patterns catalog)
for ((i = 0; i < rounds; i++)); do
  round 7 0 "${seven[@]}"
  round 7 1 "${seven[@]:0:6}" bad
  round 8 1 bad "${seven[@]}"
done
# Fewer slots than jobs: the later jobs start as slots free and find the gate open.
round 2 0 "${seven[@]}"
round 3 1 "${seven[@]:0:4}" bad "${seven[@]:4}"
echo "ok: $((rounds * 3 + 2)) rounds"
