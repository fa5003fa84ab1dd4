# -build without a display: the build runs in the terminal. Success is 0, a failure 1
# with the reason last, Ctrl+C 130 with the setup's tree gone; a terminal sees the
# download progress on one line.
. "$(dirname "$0")/lib.sh"
setup_env
run() {
  env -u DISPLAY -u WAYLAND_DISPLAY HOME="$T/home" XDG_CONFIG_HOME="$T/config" XDG_CACHE_HOME="${CACHE:-$T/cache}" TMPDIR="$T/tmp" \
    VESSORA_ARCHIVE_BASE="http://127.0.0.1:$PORT" VESSORA_API_BASE="http://127.0.0.1:$PORT" "$@"
}
run "$DEMO_BIN" -build > "$T/ok.out" 2>&1
code=$?
[ $code -eq 0 ] || fail "a good build ended with $code: $(tail -n 5 "$T/ok.out")"
for want in "Downloading vessora-demo/demo-toolkit" "[6/6]" "Built. Start it with:" "Demo Quest (vessora)"; do
  grep -qF "$want" "$T/ok.out" || fail "no \"$want\" in the terminal's output"
done
grep -q $'\r' "$T/ok.out" && fail "progress lines written to a file"
grep -q '^== exit code 0 ' "$(latest_log)" || fail "the log has no success trailer"

VESSORA_DEMO_FAIL_AT=3 run "$DEMO_BIN" -build > "$T/fail.out" 2>&1
code=$?
[ $code -eq 1 ] || fail "a failed build ended with $code"
[ "$(tail -n 1 "$T/fail.out")" = "The demo stopped at step 3 on purpose. Unset VESSORA_DEMO_FAIL_AT and build again." ] ||
  fail "the last line is not the reason: $(tail -n 1 "$T/fail.out")"

# In a terminal (script gives it one), with a slow server, Ctrl+C in the middle of a slow build.
VESSORA_DEMO_SERVER_RATE=3000 python3 "$TOP/demo/server.py" --seconds 300 > "$T/port2" &
_pids+=($!)
for _ in $(seq 100); do [ -s "$T/port2" ] && break; sleep 0.05; done
PORT=$(head -n 1 "$T/port2")
rm -rf "$T/root/demo-quest/.done"
# A cache of its own: the port's archive is downloaded, slowly, with its progress line.
CACHE="$T/cache-slow" VESSORA_DEMO_SLOW=1 run script -qfec "$DEMO_BIN -build" "$T/tty.out" > /dev/null 2>&1 &
runner=$!
_pids+=($runner)
wait_file "$T/tty.out" 60 "[3/6]"
app=$(pgrep -n -f -- "^$DEMO_BIN -build") || fail "the installer is not running"
kill -INT "$app"
wait $runner
code=$?
[ $code -eq 130 ] || fail "Ctrl+C ended the build with $code"
grep -qF "Stopped." "$T/tty.out" || fail "no word of the stop"
no_setup_left
grep -qa $'\rDownloading vessora-demo/demo-quest: .* of .* (.* %)\e\[K' "$T/tty.out" ||
  fail "no progress line redrawn in the terminal"
