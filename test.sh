#!/usr/bin/env bash
# Builds everything and runs every test: unit, process, HTTP, rendering, the same under
# the sanitizers, GUI under Xvfb, the Windows layer and the whole Windows installer
# cross-compiled with mingw-w64 and run under Wine, and the release (tests/release/run.sh).
# Ends with a table of its phases and the slowest tests of each family (build-logs/).
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
logs=build-logs
rm -rf "$logs"
mkdir -p "$logs"
start_all=$(date +%s)
status=0

# phase NAME CMD...: runs CMD, its output kept in build-logs/NAME.log (shown when it
# fails), its seconds in the table; a failure fails the run but not the phases after it.
phase() {
  local name=$1 s rc=0
  shift
  s=$(date +%s)
  echo "== $name" >&2
  "$@" >"$logs/$name.log" 2>&1 || rc=$?
  echo "$name|$(( $(date +%s) - s ))|$rc" >>"$logs/phases"
  echo $rc >"$logs/$name.done"
  if [ $rc -ne 0 ]; then
    tail -n 60 "$logs/$name.log" >&2
    echo "== $name FAILED" >&2
    status=1
  fi
  return 0
}
# Phases run in the background, niced, beside the families that mostly wait (for
# processes, servers, sleeps); `await NAME` waits for one of them and takes its result.
background() { ( "$@" ) & background_pids+=($!); }
background_pids=()
await() {
  local s
  s=$(date +%s)
  while [ ! -e "$logs/$1.done" ]; do
    # Every background phase gone without a word of this one: it never ran.
    kill -0 "${background_pids[@]}" 2>/dev/null || [ -e "$logs/$1.done" ] || { echo 1 >"$logs/$1.done"; break; }
    sleep 2
  done
  echo "waiting for $1|$(( $(date +%s) - s ))|0" >>"$logs/phases"
  [ "$(cat "$logs/$1.done")" = 0 ] || { echo "== $1 FAILED" >&2; status=1; }
}

phase install ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}" \
  "${RELEASE_PACKAGES[@]}" mmdebstrap openssl python3-pefile util-linux
# One compilation of each source for every build that compiles it alike: the demo
# installers, the release's Windows build and a build folder made anew all take their
# objects from the cache (none that a build of other flags made).
export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
export CCACHE_DIR=${XDG_CACHE_HOME:-$HOME/.cache}/vessora/ccache CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-4G}
launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
jobs=$(nproc 2>/dev/null || echo 2)

# The Debian roots of the release test are downloads, made while the compilers work; the
# libraries of the Windows and the portable Linux installers (built from Debian's sources
# on a machine without them, else found in the cache) build at low priority beside the
# test families, whose time is largely waiting.
background phase roots sh -c 'tests/release/roots.sh bookworm "" && tests/release/roots.sh trixie ca-certificates'
libraries() {
  phase windows-libraries nice scripts/build-windows.sh --libraries-only
  phase linux-libraries nice scripts/release.sh --libraries-only
}
background libraries

# Each family is a CTest label with a test preset (CMakePresets.json): unit, asan, tsan,
# fuzz, wine, release, gui; `ctest --preset gui` runs one of them alone.
# Verbose: the suites' own lines (each GUI, Wine and fuzz test with its seconds) reach the log.
family() { phase "$1" ctest --preset "$1" -V; }
phase build-test sh -c "cmake --preset test ${launcher[*]} >/dev/null && cmake --build --preset test -j $jobs"
family unit
# The same suite under AddressSanitizer and UndefinedBehaviorSanitizer, and the tests that
# start threads under ThreadSanitizer; any report fails the run.
phase build-asan sh -c "cmake --preset sanitizers ${launcher[*]} >/dev/null && cmake --build --preset sanitizers -j $jobs"
family asan
phase build-tsan sh -c "cmake --preset tsan ${launcher[*]} >/dev/null && cmake --build --preset tsan -j $jobs"
family tsan
# Each fuzz target on its seed corpus and for a short while on new inputs.
family fuzz
# The Windows layer and the whole Windows installer under Wine (the first run builds the
# Windows libraries from Debian's sources, about 10 minutes); the release, its Linux
# executable run in minimal Debian 12 and 13 roots; the real window under Xvfb.
await windows-libraries
family wine
family gui
await linux-libraries
await roots
family release

python3 tests/times.py "$logs" "$(( $(date +%s) - start_all ))" >&2 || true
[ $status -eq 0 ] && echo "All tests passed." || echo "Some tests failed." >&2
exit $status
