#!/usr/bin/env bash
# VESSORA_JOBS as scripts/release.sh and build-windows.sh read it: the script and all it
# starts see that many cores (never more than it had), and a value that is no count stops it.
set -euo pipefail
cd "$(dirname "$0")/.."
fail() { echo "FAIL: $*" >&2; exit 1; }
all=$(nproc)

# What a child of a script that called limit_jobs counts, and make's and cmake's job count.
seen() {
  env ${1+VESSORA_JOBS="$1"} bash -c '. scripts/libraries.sh; limit_jobs 2>/dev/null || exit 7
    echo "$(bash -c nproc) ${CMAKE_BUILD_PARALLEL_LEVEL:-unset}"'
}

# VESSORA_JOBS, then what is seen ("7" for a refused value)
cases=(
  "1|1 1"
  "$all|$all $all"
  "99999|$all $all"
  "0|7"
  "x|7"
  "-1|7"
  "2x|7"
  " 1|7"
  "1.5|7"
)
for c in "${cases[@]}"; do
  v=${c%%|*} want=${c#*|}
  got=$(seen "$v") || got=$?
  [ "$got" = "$want" ] || fail "VESSORA_JOBS=\"$v\": saw \"$got\", want \"$want\""
done
# Unset: nothing is bound and cmake's count is left alone.
got=$(env -u VESSORA_JOBS -u CMAKE_BUILD_PARALLEL_LEVEL bash -c '. scripts/libraries.sh; limit_jobs; echo "$(nproc) ${CMAKE_BUILD_PARALLEL_LEVEL:-unset}"')
[ "$got" = "$all unset" ] || fail "unset: saw \"$got\""
# The refusal says why.
msg=$(VESSORA_JOBS=x bash -c '. scripts/libraries.sh; limit_jobs' 2>&1) && fail "x was taken"
[[ $msg == *'VESSORA_JOBS must be a number of cores'* ]] || fail "said: $msg"
echo "ok"
