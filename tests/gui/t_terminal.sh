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
# To a file, a transfer's progress comes as a line at each tenth at most.
# (Over loopback the archive may come whole between two looks: then there is none.)
grep -a 'Downloading vessora-demo/demo-quest: .* %)$' "$T/ok.out" > "$T/tenths"
[ "$(wc -l < "$T/tenths")" -le 11 ] || fail "more than one progress line a tenth: $(cat "$T/tenths")"
[ "$(sed 's/.*(\([0-9]*\) %)$/\1/' "$T/tenths" | awk '{print int($1/10)}' | sort | uniq -d)" = "" ] ||
  fail "two progress lines in one tenth: $(cat "$T/tenths")"

# CI names the game and the choices; no remembered state, no Steam library.
mkdir -p "$T/config-ci/vessora-launcher" "$T/root-ci"
printf '{"root": "%s"}' "$T/root-ci" > "$T/config-ci/vessora-launcher/demo-quest.json"
ci() { env -u DISPLAY -u WAYLAND_DISPLAY HOME="$T/home-ci" XDG_CONFIG_HOME="$T/config-ci" XDG_CACHE_HOME="$T/cache" TMPDIR="$T/tmp" \
    VESSORA_ARCHIVE_BASE="http://127.0.0.1:$PORT" VESSORA_API_BASE="http://127.0.0.1:$PORT" "$DEMO_BIN" "$@"; }
mkdir -p "$T/home-ci"
ci -build > "$T/nf.out" 2>&1
[ $? -eq 1 ] || fail "a build without its game did not end with 1"
grep -qF "Demo Quest was not found. The installer looked here:" "$T/nf.out" || fail "no word of the places: $(cat "$T/nf.out")"
grep -qF "Steam folder: $T/home-ci/.local/share/Steam" "$T/nf.out" || fail "a Steam folder it looked in is not named: $(cat "$T/nf.out")"
[ "$(tail -n 1 "$T/nf.out")" = "Name its folder with -game DIR, or choose it in the window once." ] || fail "the last line: $(tail -n 1 "$T/nf.out")"
ci -build -game "$T/home-ci" > "$T/bad.out" 2>&1
[ $? -eq 2 ] || fail "a -game without the game did not end with 2"
grep -qF "for -game: it is there, without demoquest.exe" "$T/bad.out" && grep -qF "Usage of vessora-installer:" "$T/bad.out" ||
  fail "a bad -game is not explained with the usage: $(cat "$T/bad.out")"
ci -build -game "$T/game" -choices hd,4k > "$T/bad.out" 2>&1
[ $? -eq 2 ] || fail "an unknown choice did not end with 2"
grep -qF 'invalid value "4k" for -choices: the choices are hd, music' "$T/bad.out" || fail "a bad -choices: $(cat "$T/bad.out")"
ci -build -game "$T/game" -choices music > "$T/ci.out" 2>&1
code=$?
[ $code -eq 0 ] || fail "the build with -game and -choices ended with $code: $(tail -n 5 "$T/ci.out")"
grep -qF "Extras: music" "$T/ci.out" || fail "the setup was not given the choices: $(grep -F Extras "$T/ci.out")"
grep -q '^== exit code 0 ' "$(latest_log)" || fail "the log has no success trailer"

VESSORA_DEMO_FAIL_AT=3 run "$DEMO_BIN" -build > "$T/fail.out" 2>&1
code=$?
[ $code -eq 1 ] || fail "a failed build ended with $code"
# The reason, then the manifest's hint that matched the output.
[ "$(tail -n 1 "$T/fail.out")" = "The demo stopped at step 3 on purpose. Unset VESSORA_DEMO_FAIL_AT and build again. VESSORA_DEMO_FAIL_AT makes the demo fail: unset it to see a build succeed." ] ||
  fail "the last line is not the reason and the hint: $(tail -n 1 "$T/fail.out")"
grep -qx "Your copy: Demo Quest 1.0, .*" "$T/ok.out" || fail "the terminal build did not name the copy's version"

# In German: the installer's own words, and the port's own hint from its manifest's translations.
rm -rf "$T/root/demo-quest/.done"
VESSORA_LANG=de run "$DEMO_BIN" -build > "$T/de.out" 2>&1
code=$?
[ $code -eq 0 ] || fail "a good build in German ended with $code: $(tail -n 5 "$T/de.out")"
for want in "Lade vessora-demo/demo-toolkit herunter" "Baue Demo Quest in " "Fertig. Starte es mit:" "Deine Kopie: Demo Quest 1.0, "; do
  grep -qF "$want" "$T/de.out" || fail "no \"$want\" in the German terminal's output: $(head -n 20 "$T/de.out")"
done
grep -qF "Built. Start it with:" "$T/de.out" && fail "English words in the German terminal's output"
VESSORA_DEMO_FAIL_AT=3 VESSORA_LANG= LANGUAGE=de:fr LANG=C run "$DEMO_BIN" -build > "$T/de-fail.out" 2>&1
[ $? -eq 1 ] || fail "a failed build in German did not end with 1"
tail -n 1 "$T/de-fail.out" | grep -qF "VESSORA_DEMO_FAIL_AT lässt die Demo scheitern" ||
  fail "the manifest's German hint is not the last line's end: $(tail -n 1 "$T/de-fail.out")"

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
