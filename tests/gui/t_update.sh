# The installer's update of itself through the window: a signed v2.0.0 on the local
# server, "Update to v2.0.0" clicked in v1.0.0: the file replaced, v1.0.0 kept beside it as
# .previous, v2.0.0 started in its place and v1.0.0 gone; "Go back to v1.0.0" in v2.0.0
# puts v1.0.0 back and starts it. A tampered release leaves the running v1.0.0 as it was,
# with the reason on the message line and in the diagnostics log.
. "$(dirname "$0")/lib.sh"
setup_env
UPD=$(dirname "$NORMAL_BIN")
KEY="$UPD/update/key.sec"
[ -f "$KEY" ] || fail "no release key in $UPD/update"
# The two installers of the test manifest with the key above; without their debugging
# sections the download is a fifth as long and the bytes are still a real installer's.
mkdir -p "$T/bin" "$T/releases/v2.0.0"
strip -o "$T/v1" "$UPD/tests/vessora-installer-v1.0.0" || fail "strip"
strip -o "$T/v2" "$UPD/tests/vessora-installer-v2.0.0" || fail "strip"
asset=corvane-uprising-installer-v2.0.0-linux-x86_64
cp "$T/v2" "$T/releases/v2.0.0/$asset"
sign_release "$T/releases/v2.0.0" v2.0.0 "$KEY"
serve --tag v2.0.0 --releases "$T/releases"
exe="$T/bin/corvane-installer"
cp "$T/v1" "$exe"
LOG="$T/config/vessora-launcher/launcher.log"

# takeover VERSION: the installer now at $exe, started by the one before, shows VERSION in
# its title; APP and WID become it.
takeover() {
  local w=""
  for _ in $(seq 60); do
    w=$(xdotool search --onlyvisible --name "vessora installer $1\$" 2>/dev/null | head -n 1 || true)
    [ -n "$w" ] && break
    sleep 0.25
  done
  if [ -z "$w" ]; then
    # Seen once in a full run and not since: what each installer process was doing then.
    local p
    for p in /proc/[0-9]*; do
      case "$(readlink "$p/exe" 2>/dev/null)" in "$exe"*|"$T"/v*)
        echo "process ${p#/proc/} ($(readlink "$p/exe")): $(awk '{print $3}' "$p/stat" 2>/dev/null)" >&2
        command -v gdb >/dev/null && timeout 20 gdb -p "${p#/proc/}" -batch -ex "thread apply all bt 15" 2>&1 |
          grep -E '^(Thread|#)' >&2 ;;
      esac
    done
    fail "no window of the $1 installer appeared: $(tail -n 3 "$LOG")"
  fi
  WID=$w
  APP=""
  local p
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/exe" 2>/dev/null)" = "$exe" ] && APP=${p#/proc/}
  done
  [ -n "$APP" ] || fail "no process runs $exe"
  _pids+=($APP)
  sleep 0.5
}

# v1.0.0 finds v2.0.0: the release page's button at the right end, the update left of it.
start_app "$exe"
wait_buttons 2
first=$APP
read -r ux uy <<< "$(sed -n 2p <<< "$BUTTONS")"
click_away "$ux" "$uy"
takeover v2.0.0
pid_ended "$first" 10 || fail "v1.0.0 still runs after the update"
cmp -s "$exe" "$T/v2" || fail "$exe is not the release's file"
cmp -s "$exe.previous" "$T/v1" || fail "$exe.previous is not the old installer byte for byte"
[ -x "$exe" ] || fail "the new installer cannot be run"
[ ! -e "$exe.new" ] || fail "the download was left beside the installer"
grep -qF "updated to v2.0.0" "$LOG" || fail "the log does not say the update was done"

# v2.0.0 finds nothing newer and v1.0.0 beside it: one button, to go back.
wait_buttons 1
second=$APP
read -r bx by <<< "$BUTTONS"
click_away "$bx" "$by"
takeover v1.0.0
pid_ended "$second" 10 || fail "v2.0.0 still runs after going back"
cmp -s "$exe" "$T/v1" || fail "going back did not put v1.0.0 in place"
[ ! -e "$exe.previous" ] || fail "$exe.previous is left after going back"
wait_buttons 2   # v1.0.0 again, v2.0.0 offered again

# A release whose file changed after it was signed: refused, v1.0.0 untouched and running.
printf 'x' >> "$T/releases/v2.0.0/$asset"
running=$APP
shot
! has_colour 36 552 620 20 "$WARN" || fail "a message before the update was asked for"
read -r ux uy <<< "$(sed -n 2p <<< "$BUTTONS")"
click "$ux" "$uy"
wait_file "$LOG" 30 "update to v2.0.0: $asset does not match its sum in SHA256SUMS."
sleep 0.5
alive "$running" || fail "v1.0.0 ended after a refused update"
cmp -s "$exe" "$T/v1" || fail "the refused update changed $exe"
[ ! -e "$exe.new" ] && [ ! -e "$exe.previous" ] || fail "the refused update left files: $(ls "$T/bin")"
[ -z "$(xdotool search --name 'vessora installer v2.0.0' 2>/dev/null)" ] || fail "a v2.0.0 window opened"
# The reason on the message line, in its colour, and the buttons back for another try.
shot
has_colour 36 552 620 20 "$WARN" || fail "no message on the message line"
[ "$(grep -c . <<< "$(header_buttons)")" = 2 ] || fail "the header's buttons did not come back"
