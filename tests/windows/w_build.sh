# The demo port built under Wine through its Setup.cmd, started with -build, then Play:
# once with folders named in non-ASCII letters and spaces (slowly, so that the work
# screen is seen with its steps and output), once with a game path that holds , ; = % and &;
# then a setup that stops at step 3: the fail screen, its reason and its report.
. "$(dirname "$0")/wlib.sh"
wine_env
json() { python3 -c 'import json,sys; print(json.dumps(sys.argv[1]))' "$1"; }
# remember ROOT GAME: the state file names them; the game is a fresh copy of the demo's.
remember() {
  local g
  g=$(cdrive "$2")
  mkdir -p "$(cdrive "$1")" "$(dirname "$g")" "$APPDATA_UNIX/vessora-launcher"
  rm -rf "$g"
  cp -R "$TOP/demo/game" "$g"
  printf '{"root": %s, "game": %s}' "$(json "$1")" "$(json "$2")" > "$APPDATA_UNIX/vessora-launcher/demo-quest.json"
}
# wait_log ROOT TEXT SECONDS: the newest build log under ROOT holds TEXT; LOG names it.
wait_log() {
  LOG=""
  for _ in $(seq $(($3 * 2))); do
    LOG=$(ls -t "$(cdrive "$1")"/logs/demo-quest-*.log 2>/dev/null | head -n 1)
    [ -n "$LOG" ] && grep -qF -- "$2" "$LOG" && return 0
    sleep 0.5
  done
  fail "no \"$2\" in the build log under $1: $([ -n "$LOG" ] && tail -n 3 "$LOG")"
}
# The setup's own lines, as its console printed them, one log line each.
steps_in_log() {
  local want
  for want in "[1/6] Checking the tools" "[3/6] Reading the level data" "[6/6] Writing the launcher" "Done. Press Play."; do
    grep -qxF -- "$want" "$LOG" || fail "the build log lacks the line \"$want\": $(grep -c '' "$LOG") lines"
  done
}
stop_app() {
  kill "$APP" 2>/dev/null
  WINEPREFIX="$WINEPREFIX" wineserver -w 2>/dev/null || true
}
build_in() {
  local root=$1 game=$2 r
  r=$(cdrive "$root")
  remember "$root" "$game"
  start_wine_app "$WIN_DEMO_BIN" -build
  if [ -n "${VESSORA_DEMO_SLOW:-}" ]; then
    # Step 3 of 6 fills a third of the bar; a bar still at its start shows no step arrived.
    wait_log "$root" "[3/6]" 120
    wait_screen work 10
    has_colour 150 205 150 6 "$ACCENT" || fail "the bar has not moved on with the setup's steps"
    click 116 538        # Show details
    shot
    [ "$(pixel 450 400)" = "$OUTPANEL" ] || fail "no output panel after Show details"
    [ "$(convert "$T/shot.png" -crop "$(dev 500)x$(dev 30)+$(dev 52)+$(dev 268)" -format %k info:)" -gt 4 ] ||
      fail "the output panel holds no text"
  fi
  wait_log "$root" "== exit code " 120
  grep -q '^== exit code 0 ' "$LOG" || fail "the build under $root did not end well: $(tail -n 3 "$LOG")"
  grep -qF "game: $game" "$LOG" || fail "the log names another game folder: $(grep '^game:' "$LOG")"
  steps_in_log
  # Wine 8's cmd drops a lone % from the argument (Windows' keeps it): under Wine the
  # setup cannot find a game whose path holds one, so its copy is checked elsewhere.
  case $game in
    *%*) echo "  (Wine limit: the copy of $game is not checked)" ;;
    *) [ -f "$r/demo-quest/game/demoquest.exe" ] || fail "Setup.cmd did not copy the game from $game" ;;
  esac
  [ -f "$r/demo-quest/Demo Quest (vessora).cmd" ] || fail "Setup.cmd wrote no launcher under $root"
  wait_screen done 30
  click 246 225          # Play Demo Quest (vessora)
  wait_file "$r/demo-quest/played.txt" 30
  stop_app
}
VESSORA_DEMO_SLOW=1 build_in 'C:\Spiele\Größe 山田' 'C:\Spiele\Größe 山田\Demo Quest Spiel'
build_in 'C:\Games\Build' 'C:\Games\Demo, Quest; a=b & 100%'

# A setup that stops: its reason on the fail screen's report and in the diagnostics log.
reason="The demo stopped at step 3 on purpose. Unset VESSORA_DEMO_FAIL_AT and build again."
remember 'C:\Games\Stop' 'C:\Games\Stop\Demo Quest'
VESSORA_DEMO_FAIL_AT=3 start_wine_app "$WIN_DEMO_BIN" -build
wait_log 'C:\Games\Stop' "== exit code " 120
grep -q '^== exit code 1 ' "$LOG" || fail "the stopped setup's exit code is not in the log: $(tail -n 3 "$LOG")"
grep -qxF "Setup stopped: the demo stopped at step 3 on purpose. Unset VESSORA_DEMO_FAIL_AT and build again." "$LOG" ||
  fail "the log lacks the setup's last words"
wait_screen fail 30
shot
has_colour 36 122 260 30 "$BAD" || fail "the heading is not in the failure colour"
grep -qF "setup exit 1: $reason" "$APPDATA_UNIX/vessora-launcher/launcher.log" || fail "the reason is not the setup's sentence"
click 470 538            # Copy a report
report=""
for _ in $(seq 20); do
  report=$(timeout 5 xclip -o -selection clipboard 2>/dev/null) && [ -n "$report" ] && break
  sleep 0.25
done
echo "$report" | grep -qF "Reason: $reason" || fail "the report has no reason: $report"
echo "$report" | grep -q "^Step reached: 3 of 6: Reading the level data" || fail "the report has no step: $report"
echo "$report" | grep -q "Something went wrong on purpose." || fail "the report has no output: $report"
stop_app
