#!/usr/bin/env bash
# Builds everything and runs every test: unit, process, HTTP, rendering, the same under
# the sanitizers, GUI under Xvfb, the Windows layer and the whole Windows installer
# cross-compiled with mingw-w64 and run under Wine, and the release (tests/release/run.sh).
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}"

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-test -j "$jobs"
status=0
(cd build-test && ctest --output-on-failure -j "$jobs" --timeout 600) || status=1

# The same suite under AddressSanitizer and UndefinedBehaviorSanitizer, and the tests that
# start threads under ThreadSanitizer; any report fails the run.
cmake --preset sanitizers >/dev/null
cmake --build --preset sanitizers -j "$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --output-on-failure -j "$jobs" --timeout 900) || status=1
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs"
(cd build-tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --output-on-failure -j "$jobs" --timeout 900 -R '^(App|Build|Release|Launch|Term)\.') || status=1

# Each fuzz target on its seed corpus and for a short while on new inputs.
fuzz/run.sh "${VESSORA_FUZZ_SECONDS:-20}" || status=1

if [ -x tests/windows/run.sh ]; then
  tests/windows/run.sh || status=1
fi
# The whole Windows installer, built from Debian's sources (the first run builds its
# libraries, about 10 minutes), under Wine.
if [ -x tests/windows/gui.sh ]; then
  tests/windows/gui.sh build-test || status=1
fi
# The release: both executables from the demo manifest, signed, checked, and the Linux one
# run in minimal Debian 12 and 13 roots (made once with mmdebstrap and cached).
if [ -x tests/release/run.sh ]; then
  tests/release/run.sh || status=1
fi
if [ -x tests/gui/run.sh ]; then
  tests/gui/run.sh build-test || status=1
fi
[ $status -eq 0 ] && echo "All tests passed." || echo "Some tests failed." >&2
exit $status
