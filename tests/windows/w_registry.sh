# A registry value naming the game's folder: the start screen shows the game as found.
# Without it (and without Steam) the game "was not found yet".
. "$(dirname "$0")/wlib.sh"
wine_env
GOOD=4CC38A
start_wine_app "$WIN_BIN"
shot
[ "$(pixel 62 167)" = "$WARN" ] || fail "without a registry value the game is not shown as missing: $(pixel 62 167)"
kill "$APP" 2>/dev/null
"$WINE" wineserver -w 2>/dev/null || WINEPREFIX="$WINEPREFIX" wineserver -w 2>/dev/null || true
mkdir -p "$(cdrive 'C:\Games\Corvane Uprising')"
: > "$(cdrive 'C:\Games\Corvane Uprising')/cvgame.exe"
"$WINE" reg add 'HKLM\SOFTWARE\Corvane Studios\Corvane Uprising' /v path /t REG_SZ \
  /d 'C:\Games\Corvane Uprising\' /f >/dev/null 2>&1 || fail "reg add failed"
start_wine_app "$WIN_BIN"
shot
[ "$(pixel 62 167)" = "$GOOD" ] || fail "the registry value did not find the game: $(pixel 62 167)"
