#!/usr/bin/env bash
# Cross-compiles the Windows layer with mingw-w64 and runs its tests under Wine,
# in a throw-away Wine prefix.
set -euo pipefail
# The UI Automation tests make real windows: the whole Wine session gets a display of its
# own when there is none.
[ -n "${DISPLAY:-}" ] || exec xvfb-run -a "$0" "$@"
cd "$(dirname "$0")/../.."
cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-win --target winlayer_tests handlecheck uia_client
prefix=$(mktemp -d "${TMPDIR:-/tmp}/vessora-wine-XXXXXX")
steam=$(mktemp -d "${TMPDIR:-/tmp}/vessora-steam-XXXXXX")
cleanup() {
  WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true
  rm -rf "$prefix" "$steam"
}
trap cleanup EXIT
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=wine
command -v wine >/dev/null || wine=wine64
echo "Windows layer tests under $($wine --version 2>/dev/null || echo Wine)"
# A CJK face in the prefix's Fonts folder, under the name of the face Windows 10 has for
# Chinese: the fallback faces must find it.
timeout 300 "$wine" wineboot -i >/dev/null 2>&1
cp /usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc "$prefix/drive_c/windows/Fonts/msyh.ttc"
# The Steam test leaves its files in $steam (Z: is Wine's drive for /).
VESSORA_STEAM_OUT="Z:${steam//\//\\}" timeout 600 "$wine" build-win/tests/winlayer_tests.exe
launcher="Z:${steam//\//\\}\\build\\Demo Quest (vessora).cmd"
/usr/bin/python3 tests/steam_vdf.py check "$steam/Steam/userdata/4242/config/shortcuts.vdf" - "Demo Quest=$launcher" \
  >/dev/null || { echo "python3-vdf does not read the shortcut the Windows layer wrote" >&2; exit 1; }
echo "python3-vdf reads the Windows layer's Steam shortcut"
