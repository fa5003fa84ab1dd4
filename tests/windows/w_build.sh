# The demo port built under Wine through its Setup.cmd, started with -build, then Play:
# once with folders named in non-ASCII letters and spaces, once with a game path that
# holds , ; = % and &. Wine 8 does not route a pseudo console's output to its host, so
# the screen's output lines and steps stay empty here: the exit code in the log's
# trailer, the done screen, the files the setup wrote and the launcher's run are checked.
. "$(dirname "$0")/wlib.sh"
wine_env
json() { python3 -c 'import json,sys; print(json.dumps(sys.argv[1]))' "$1"; }
build_in() {
  local root=$1 game=$2 r g
  r=$(cdrive "$root")
  g=$(cdrive "$game")
  mkdir -p "$r" "$(dirname "$g")" "$APPDATA_UNIX/vessora-launcher"
  rm -rf "$g"
  cp -R "$TOP/demo/game" "$g"
  printf '{"root": %s, "game": %s}' "$(json "$root")" "$(json "$game")" > "$APPDATA_UNIX/vessora-launcher/demo-quest.json"
  start_wine_app "$WIN_DEMO_BIN" -build
  local log=""
  for _ in $(seq 240); do
    log=$(ls -t "$r"/logs/demo-quest-*.log 2>/dev/null | head -n 1)
    [ -n "$log" ] && grep -q '^== exit code ' "$log" && break
    sleep 0.5
  done
  [ -n "$log" ] || fail "no build log under $root"
  grep -q '^== exit code 0 ' "$log" || fail "the build under $root did not end well: $(tail -n 3 "$log")"
  grep -qF "game: $game" "$log" || fail "the log names another game folder: $(grep '^game:' "$log")"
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
  kill "$APP" 2>/dev/null
  WINEPREFIX="$WINEPREFIX" wineserver -w 2>/dev/null || true
}
build_in 'C:\Spiele\Größe 山田' 'C:\Spiele\Größe 山田\Demo Quest Spiel'
build_in 'C:\Games\Build' 'C:\Games\Demo, Quest; a=b & 100%'
