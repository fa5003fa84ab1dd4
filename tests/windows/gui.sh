#!/usr/bin/env bash
# The whole Windows installer, cross-built here, under Wine with Xvfb; each test in a
# throw-away Wine prefix.
#   tour      the screenshot tour matches the Linux tour's pictures
#   registry  a registry value makes the start screen find the game; none: not found
#   build     the demo port built through Setup.cmd, then Play: once under non-ASCII
#             folder names with spaces (the work screen judged on the way), once under a
#             game path with , ; = % &; a setup that stops: fail screen, reason, report
#   proxy     downloads and the release check through the proxy of the registry's
#             Internet settings, with none in the environment
#   update    the installer's update of itself from a signed release on loopback: a
#             tampered .exe refused by -update, then "Update to" in the window
#   saves     a build and Play, a rebuild that backs the player's files up and keeps
#             config.ini, "Your saves…" and Restore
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
# The demo port once more, as an older release that trusts the Linux tests' release key:
# the update test takes it to the demo build above (v0.9.0).
key="$linux/update/key.pub"
[ -f "$key" ] || { echo "no release key $key: build $linux first"; exit 1; }
mkdir -p build-windows-update
python3 -c 'import json,sys; m=json.load(open(sys.argv[1])); m["updateKeys"]=[open(sys.argv[2]).read().splitlines()[1]]; json.dump(m, open(sys.argv[3], "w"), indent=2)' \
  demo/launcher.json "$key" build-windows-update/launcher.json.tmp || exit 1
# Written only when it changed: a new file would link the executable again on every run.
cmp -s build-windows-update/launcher.json.tmp build-windows-update/launcher.json &&
  rm build-windows-update/launcher.json.tmp || mv build-windows-update/launcher.json.tmp build-windows-update/launcher.json
VESSORA_WINDOWS_BUILD=build-windows-update scripts/build-windows.sh -DVESSORA_MANIFEST="$top/build-windows-update/launcher.json" \
  -DVESSORA_VERSION=v0.8.0 -DVESSORA_COMMIT=d3e0d3e0d3e0d3e0d3e0d3e0d3e0d3e0d3e0d3e0 >/dev/null || exit 1
# The release it updates to, with the same key: an installer goes back only where it could
# have updated itself.
VESSORA_WINDOWS_BUILD=build-windows-update-next scripts/build-windows.sh -DVESSORA_MANIFEST="$top/build-windows-update/launcher.json" \
  -DVESSORA_VERSION=v0.9.0 -DVESSORA_COMMIT=d3e0d3e0d3e0d3e0d3e0d3e0d3e0d3e0d3e0d3e0 >/dev/null || exit 1
# One executable: nothing but Windows' own DLLs may be needed beside it.
system='advapi32|bcrypt|cfgmgr32|comdlg32|crypt32|dinput8|dwmapi|dwrite|gdi32|hid|imm32|iphlpapi|kernel32|msimg32|msvcrt|normaliz|ntdll|ole32|oleaut32|secur32|setupapi|shell32|user32|uxtheme|version|winhttp|wintrust|winmm|wldap32|ws2_32|xinput1_4'
for exe in build-windows/vessora-installer.exe build-windows-demo/vessora-installer.exe; do
  head=$(x86_64-w64-mingw32-objdump -p "$exe")
  extra=$(echo "$head" | awk '/DLL Name:/ {print tolower($3)}' | sed 's/\.dll$//' | grep -vxE "$system" || true)
  [ -z "$extra" ] || { echo "$exe needs DLLs that are not Windows': $extra"; exit 1; }
  [[ $head == *"(Windows GUI)"* ]] || { echo "$exe is not a GUI program"; exit 1; }
done
export WIN_BIN="$top/build-windows/vessora-installer.exe" WIN_DEMO_BIN="$top/build-windows-demo/vessora-installer.exe"
export WIN_UPDATE_BIN="$top/build-windows-update/vessora-installer.exe" WIN_NEXT_BIN="$top/build-windows-update-next/vessora-installer.exe" UPDATE_KEY="$linux/update/key.sec"
export LINUX_BIN="$linux/vessora-installer"
# English, whatever the language Wine takes from this system's; Wine passes it on.
export VESSORA_LANG=en
tests=("$@")
[ ${#tests[@]} -eq 0 ] && tests=(tour registry build proxy update saves)
failed=()
for t in "${tests[@]}"; do
  start=$(date +%s)
  if bash "$here/w_$t.sh"; then echo "Wine $t: passed ($(( $(date +%s) - start ))s)"
  else echo "Wine $t: FAILED ($(( $(date +%s) - start ))s)"; failed+=("$t"); fi
done
[ ${#failed[@]} -eq 0 ] || { echo "Wine tests failed: ${failed[*]}"; exit 1; }
echo "Wine tests passed: ${#tests[@]}"
