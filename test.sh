#!/usr/bin/env bash
# Builds everything and runs every test: unit, process, HTTP, rendering, GUI under Xvfb,
# and the Windows layer cross-compiled with mingw-w64 and run under Wine.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-test -j "$jobs"
status=0
(cd build-test && ctest --output-on-failure -j "$jobs" --timeout 600) || status=1

if [ -x tests/windows/run.sh ]; then
  tests/windows/run.sh || status=1
fi
if [ -x tests/gui/run.sh ]; then
  tests/gui/run.sh build-test || status=1
fi
[ $status -eq 0 ] && echo "All tests passed." || echo "Some tests failed." >&2
exit $status
