# The Windows installer's update of itself under Wine, from a signed release on the local
# server: the demo's v0.8.0 that trusts the key is taken to its v0.9.0. A tampered
# .exe first (-update in the terminal): refused, the old file as it was; then "Update to
# v0.9.0" in the window: the running .exe renamed to .previous, v0.9.0 put in its place and
# started, v0.8.0 ended; then "Go back to v0.8.0" in v0.9.0: the old file back in place and
# started, nothing left beside it.
. "$(dirname "$0")/wlib.sh"
wine_env
asset=demo-quest-installer-v0.9.0-windows-x64.exe
rel="$T/releases/v0.9.0"
mkdir -p "$rel"
cp "$WIN_NEXT_BIN" "$rel/$asset"
sign_release "$rel" v0.9.0 "$UPDATE_KEY"
serve --tag v0.9.0 --releases "$T/releases"
exe='C:\Vessora\demo-installer.exe'
unix=$(cdrive "$exe")
mkdir -p "$(dirname "$unix")"
cp "$WIN_UPDATE_BIN" "$unix"
LOG="$APPDATA_UNIX/vessora-launcher/launcher.log"
# shown TAG: the window of the installer of that version, if one shows.
shown() { xdotool search --onlyvisible --name "vessora installer ${1//./\\.}\$" 2>/dev/null | head -n 1 || true; }
# takeover TAG: the installer of that version shows its window (started by the one before
# it); WID becomes it.
takeover() {
  local w=""
  for _ in $(seq 120); do
    w=$(shown "$1")
    [ -n "$w" ] && break
    sleep 0.25
  done
  [ -n "$w" ] || fail "no window of $1 appeared: $(tail -n 3 "$LOG")"
  WID=$w
  sleep 0.5  # Wine paints a moment after mapping
}

# A release whose .exe changed after it was signed.
cp "$rel/$asset" "$T/good.exe"
printf 'x' >> "$rel/$asset"
VESSORA_ARCHIVE_BASE="http://127.0.0.1:$PORT" VESSORA_API_BASE="http://127.0.0.1:$PORT" \
  timeout 60 "$WINE" "$exe" -update > "$T/update.out" 2>&1
code=$?
[ "$code" = 1 ] || fail "-update of a tampered release ended with $code: $(cat "$T/update.out")"
for want in "Signed by key " "$asset does not match its sum in SHA256SUMS." "$exe is unchanged."; do
  grep -qF -- "$want" "$T/update.out" || fail "-update did not say \"$want\": $(cat "$T/update.out")"
done
cmp -s "$unix" "$WIN_UPDATE_BIN" || fail "the refused update changed $exe"
[ ! -e "$unix.new" ] && [ ! -e "$unix.previous" ] || fail "the refused update left files: $(ls "$(dirname "$unix")")"
cp "$T/good.exe" "$rel/$asset"

# The window: the release page's button at the header's right end, the update left of it.
start_wine_app "$exe"
wait_buttons 2
first=$APP
read -r ux uy <<< "$(sed -n 2p <<< "$BUTTONS")"
click_away "$ux" "$uy"
takeover v0.9.0
pid_ended "$first" 20 || fail "v0.8.0 still runs after the update"
cmp -s "$unix" "$WIN_NEXT_BIN" || fail "$exe is not the release's file"
cmp -s "$unix.previous" "$WIN_UPDATE_BIN" || fail "$exe.previous is not the old installer byte for byte"
[ ! -e "$unix.new" ] || fail "the download was left beside the installer"
grep -qF "updated to v0.9.0" "$LOG" || fail "the log does not say the update was done"
grep -qF "start $exe v0.9.0 " "$LOG" || fail "the log names no start of v0.9.0 from $exe: $(grep '^.*start ' "$LOG")"

# v0.9.0 finds nothing newer and v0.8.0 beside it: one button, to go back.
wait_buttons 1
read -r bx by <<< "$BUTTONS"
click_away "$bx" "$by"
takeover v0.8.0
for _ in $(seq 80); do [ -z "$(shown v0.9.0)" ] && break; sleep 0.25; done
[ -z "$(shown v0.9.0)" ] || fail "v0.9.0 still shows after going back"
cmp -s "$unix" "$WIN_UPDATE_BIN" || fail "going back did not put v0.8.0 in place"
[ ! -e "$unix.previous" ] && [ ! -e "$unix.new" ] || fail "going back left files: $(ls "$(dirname "$unix")")"
