#!/usr/bin/env bash
# Builds everything and runs every test: unit, process, HTTP, rendering, the same under
# the sanitizers, GUI under Xvfb, the Windows layer and the whole Windows installer
# cross-compiled with mingw-w64 and run under Wine, and the release (tests/release/run.sh).
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}"

jobs=$(nproc 2>/dev/null || echo 2)
status=0
# Each family is a CTest label with a test preset (CMakePresets.json): unit, asan, tsan,
# fuzz, wine, release, gui; `ctest --preset gui` runs one of them alone.
cmake --preset test >/dev/null
cmake --build --preset test -j "$jobs"
ctest --preset unit || status=1
# The same suite under AddressSanitizer and UndefinedBehaviorSanitizer, and the tests that
# start threads under ThreadSanitizer; any report fails the run.
cmake --preset sanitizers >/dev/null
cmake --build --preset sanitizers -j "$jobs"
ctest --preset asan || status=1
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs"
ctest --preset tsan || status=1
# Each fuzz target on its seed corpus and for a short while on new inputs; the Windows
# layer and the whole Windows installer under Wine (the first run builds the Windows
# libraries from Debian's sources, about 10 minutes); the release, its Linux executable
# run in minimal Debian 12 and 13 roots (made once and cached); the real window under Xvfb.
for family in fuzz wine release gui; do
  ctest --preset "$family" || status=1
done
[ $status -eq 0 ] && echo "All tests passed." || echo "Some tests failed." >&2
exit $status
