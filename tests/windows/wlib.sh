# Helpers for the Wine tests: the end-to-end helpers of the Linux tests, plus a fresh Wine
# prefix and the installer started in it.
. "$(dirname "${BASH_SOURCE[0]}")/../gui/lib.sh"

# wine_env: setup_env, then a Wine prefix of this test's own, ready to run programs.
wine_env() {
  setup_env
  export WINEPREFIX="$T/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  WINE=wine
  command -v wine >/dev/null || WINE=wine64
  timeout 300 "$WINE" wineboot -i >/dev/null 2>&1 || fail "the Wine prefix could not be made"
  _wine_cleanup() { WINEPREFIX="$T/wine" wineserver -k 2>/dev/null || true; _cleanup; }
  trap _wine_cleanup EXIT
  APPDATA_UNIX="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming"
}

# cdrive WINDOWS_PATH: where a C: path lies on this machine.
cdrive() { printf '%s/drive_c/%s' "$WINEPREFIX" "$(printf '%s' "${1#C:\\}" | tr '\\' '/')"; }

# start_wine_app EXE [flags...]
start_wine_app() {
  local exe=$1
  shift
  VESSORA_ARCHIVE_BASE="http://127.0.0.1:$PORT" VESSORA_API_BASE="http://127.0.0.1:$PORT" \
    "$WINE" "$exe" "$@" > "$T/app.out" 2>&1 &
  APP=$!
  _pids+=($APP)
  wait_window 60
  sleep 0.5  # Wine paints a moment after mapping
}
