#!/usr/bin/env bash
# The whole Windows installer, cross-built here, under Wine with Xvfb; each test in a
# throw-away Wine prefix.
#   tour      the screenshot tour matches the Linux tour's pictures
#   registry  a registry value makes the start screen find the game; none: not found
#   build     the demo port built through Setup.cmd, then Play: once under non-ASCII
#             folder names with spaces, once under a game path with , ; = % &
# usage: tests/windows/gui.sh [linux-build-folder] [test...]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
linux="$top/${1:-build-test}"
shift || true
cd "$top"
scripts/build-windows.sh >/dev/null || exit 1
VESSORA_WINDOWS_BUILD=build-windows-demo scripts/build-windows.sh -DVESSORA_MANIFEST="$top/demo/launcher.json" \
  -DVESSORA_VERSION=v0.9.0 -DVESSORA_COMMIT=d3e0d3e0d3e0d3e0d3e0d3e0d3e0d3e0d3e0d3e0 >/dev/null || exit 1
export WIN_BIN="$top/build-windows/vessora-installer.exe" WIN_DEMO_BIN="$top/build-windows-demo/vessora-installer.exe"
export LINUX_BIN="$linux/vessora-installer"
tests=("$@")
[ ${#tests[@]} -eq 0 ] && tests=(tour registry build)
failed=()
for t in "${tests[@]}"; do
  start=$(date +%s)
  if bash "$here/w_$t.sh"; then echo "Wine $t: passed ($(( $(date +%s) - start ))s)"
  else echo "Wine $t: FAILED ($(( $(date +%s) - start ))s)"; failed+=("$t"); fi
done
[ ${#failed[@]} -eq 0 ] || { echo "Wine tests failed: ${failed[*]}"; exit 1; }
echo "Wine tests passed: ${#tests[@]}"
