# The terminal build against a hostile world: a game copy that is the only one left, a
# setup that asks a question or prints what would drive the user's terminal, a closed
# terminal, a closed pipe, a second installer on the same root, a pipe at the log's path.
. "$(dirname "$0")/lib.sh"
setup_env
run() {
  env -u DISPLAY -u WAYLAND_DISPLAY HOME="$T/home" XDG_CONFIG_HOME="$T/config" XDG_CACHE_HOME="$T/cache" TMPDIR="$T/tmp" \
    VESSORA_ARCHIVE_BASE="http://127.0.0.1:$PORT" VESSORA_API_BASE="http://127.0.0.1:$PORT" "$@"
}
build_dir="$T/root/demo-quest"

# The original game folder is gone: the build folder's copy is the only one, and a build
# after the setup's marks are cleared must keep it whole.
run "$DEMO_BIN" -build > "$T/first.out" 2>&1 || fail "the first build failed: $(tail -n 3 "$T/first.out")"
rm -rf "$T/game" "$build_dir/.done"
run "$DEMO_BIN" -build > "$T/again.out" 2>&1 || fail "the build from the copy failed: $(tail -n 3 "$T/again.out")"
grep -qF "game: $build_dir/game" "$(latest_log)" || fail "the second build did not use the build folder's copy"
diff -r "$TOP/demo/game" "$build_dir/game" > /dev/null || fail "the game copy lost files"
sh "$build_dir/Demo Quest (vessora).sh" || fail "Play failed"
grep -qF "$(head -n 1 "$TOP/demo/game/data/level1.pak")" "$build_dir/played.txt" || fail "Play found no level data"

# A second installer on the same root while one builds: refused, with the reason last.
rm -rf "$build_dir/.done"
VESSORA_DEMO_SLOW=1 run "$DEMO_BIN" -build > "$T/slow.out" 2>&1 &
slow=$!
_pids+=($slow)
wait_file "$T/slow.out" 60 "[2/6]"
app=$(pgrep -n -f -- "^$DEMO_BIN -build") || fail "the first installer is not running"
run "$DEMO_BIN" -build > "$T/second.out" 2>&1
code=$?
[ $code -eq 1 ] || fail "a second installer on the same root ended with $code"
[ "$(tail -n 1 "$T/second.out")" = "Another installer is building in this folder." ] ||
  fail "the second installer said: $(tail -n 1 "$T/second.out")"
# A closed terminal ends the first like a request to stop: the tree killed, the log ended.
kill -HUP "$app"
wait "$slow"
code=$?
[ $code -eq 130 ] || fail "a hangup ended the build with $code"
no_setup_left
grep -q '^== exit code -2 ' "$(latest_log)" || fail "the log of the hung-up build has no trailer"

# A closed pipe: no death by SIGPIPE, the build stopped cleanly.
rm -rf "$build_dir/.done"
VESSORA_DEMO_SLOW=1 run "$DEMO_BIN" -build 2>/dev/null | head -n 1 > /dev/null
code=${PIPESTATUS[0]}
[ $code -eq 130 ] || fail "a closed pipe ended the build with $code"
no_setup_left
grep -q '^== exit code -2 ' "$(latest_log)" || fail "the log of the piped build has no trailer"
[ -z "$(ls "$T/tmp" | grep '^vessora-')" ] || fail "a temporary archive was left: $(ls "$T/tmp")"

# A failed build names its log only when there is one.
mv "$T/root/logs" "$T/logs-kept"
touch "$T/root/logs"
VESSORA_DEMO_FAIL_AT=1 run "$DEMO_BIN" -build > "$T/nolog.out" 2>&1
[ $? -eq 1 ] || fail "a failed build without a log did not end with 1"
grep -q "^Log: " "$T/nolog.out" && fail "a log that does not exist was named: $(grep '^Log: ' "$T/nolog.out")"
rm "$T/root/logs"
mv "$T/logs-kept" "$T/root/logs"

# A pipe at the diagnostics log's path waits for no reader.
rm -f "$T/config/vessora-launcher/launcher.log"
mkfifo "$T/config/vessora-launcher/launcher.log"
timeout 60 env -u DISPLAY HOME="$T/home" XDG_CONFIG_HOME="$T/config" XDG_CACHE_HOME="$T/cache" TMPDIR="$T/tmp" \
  VESSORA_ARCHIVE_BASE="http://127.0.0.1:$PORT" "$DEMO_BIN" -build > "$T/fifo.out" 2>&1
code=$?
[ $code -eq 0 ] || fail "with a pipe as launcher.log the build ended with $code"
rm -f "$T/config/vessora-launcher/launcher.log"

# A port whose setup asks a question and prints what would drive a terminal.
cp -R "$TOP/demo/port" "$T/port-dir"
python3 - "$T/port-dir/setup.sh" <<'PY'
import sys
p = sys.argv[1]
s = open(p).read()
extra = r'''
printf 'Accept the licence? [y/n] '
if read answer; then echo "answer: $answer"; else echo "answer: none (end of input)"; fi
printf 'esc-start\033cX\033[>cY\033[=cZ\033P+q544e\033\\W\n'
printf '\033]52;c;%s\007after-osc\n' "$(head -c 6000 /dev/zero | tr '\0' A)"
printf 'c1\23331mnul\000nul bad\377utf\n'
'''
s = s.replace("mkdir -p .done\n", "mkdir -p .done\n" + extra, 1)
open(p, "w").write(s)
PY
python3 "$TOP/demo/server.py" --seconds 300 --port-dir "$T/port-dir" > "$T/port3" &
_pids+=($!)
for _ in $(seq 100); do [ -s "$T/port3" ] && break; sleep 0.05; done
PORT=$(head -n 1 "$T/port3")
# The same commit now comes with other content; the archive cache rightly keeps the first.
rm -rf "$T/cache/vessora/archives"
printf 'y\n' | run timeout 120 "$DEMO_BIN" -build > "$T/asked.out" 2>&1
code=$?
[ $code -eq 0 ] || fail "a build that asks ended with $code: $(tail -n 3 "$T/asked.out")"
grep -qF "answer: y" "$T/asked.out" || fail "the typed answer did not reach the setup: $(grep -a -A1 licence "$T/asked.out")"
run timeout 120 "$DEMO_BIN" -build < /dev/null > "$T/eof.out" 2>&1
code=$?
[ $code -eq 0 ] || fail "a build with no input ended with $code"
grep -qF "answer: none (end of input)" "$T/eof.out" || fail "the setup did not read the end of input"
python3 - "$T/asked.out" <<'PY' || fail "control sequences reached the terminal's output"
import sys
b = open(sys.argv[1], "rb").read()
bad = [name for name, seq in [("ESC", b"\x1b"), ("8-bit CSI", b"\x9b"), ("NUL", b"\x00"), ("the clipboard's text", b"AAAAAAAAAA")] if seq in b]
ok = b"esc-startXYZW" in b and b"after-osc" in b and "\ufffd".encode() in b
if bad or not ok:
    print("found:", bad, "text kept:", ok, file=sys.stderr)
    sys.exit(1)
PY
