#!/usr/bin/env bash
# End-to-end tests: the real installer window under Xvfb, driven with xdotool clicks,
# judged by screenshots, logs, the state file and the file system.
# usage: tests/gui/run.sh [build-folder-of-the-normal-installer] [test-name...]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
normal="$top/${1:-build-test}"
shift || true
demo="$top/build-test-demo"
cmake -S "$top" -B "$demo" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESSORA_TESTS=OFF \
  -DVESSORA_MANIFEST="$top/demo/launcher.json" -DVESSORA_VERSION=v0.9.0 \
  -DVESSORA_COMMIT=d3e0d3e0d3e0d3e0d3e0d3e0d3e0d3e0d3e0d3e0 >/dev/null || exit 1
cmake --build "$demo" --target vessora-installer >/dev/null || exit 1
cc -O2 -o "$demo/wm_close" "$here/wm_close.c" -lX11 || exit 1
export NORMAL_BIN="$normal/vessora-installer" DEMO_BIN="$demo/vessora-installer" WM_CLOSE="$demo/wm_close"

tests=("$@")
[ ${#tests[@]} -eq 0 ] && tests=($(cd "$here" && ls t_*.sh | sed 's/\.sh$//'))
failed=()
for t in "${tests[@]}"; do
  start=$(date +%s)
  if bash "$here/$t.sh"; then
    echo "GUI $t: passed ($(( $(date +%s) - start ))s)"
  else
    echo "GUI $t: FAILED ($(( $(date +%s) - start ))s)"
    failed+=("$t")
  fi
done
[ ${#failed[@]} -eq 0 ] || { echo "GUI tests failed: ${failed[*]}"; exit 1; }
echo "GUI tests passed: ${#tests[@]}"
