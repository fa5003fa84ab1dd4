# The player's saves through the whole Windows installer under Wine: a build and Play
# (the launcher writes a save), a rebuild that first zips the kept files into
# %LOCALAPPDATA%\vessora\demo-quest\backups and leaves the player's config.ini as it is (the
# archive's beside it as config.ini.new), then "Your saves…" and Restore: the first save back.
. "$(dirname "$0")/wlib.sh"
wine_env
# The regions of the demo's own tour, drawn by the Windows installer (the same as Linux's).
"$WINE" "$WIN_DEMO_BIN" -shots 'C:\tour' > "$T/tour.out" 2>&1 || fail "the tour ended badly under Wine: $(cat "$T/tour.out")"
ln -s "$(cdrive 'C:\tour')" "$T/tour"
r=$(cdrive 'C:\Games\Build')
mkdir -p "$r" "$(cdrive 'C:\Games')" "$APPDATA_UNIX/vessora-launcher"
cp -R "$TOP/demo/game" "$(cdrive 'C:\Games\Demo Quest')"
printf '{"root": "C:\\\\Games\\\\Build", "game": "C:\\\\Games\\\\Demo Quest"}' > "$APPDATA_UNIX/vessora-launcher/demo-quest.json"
backups="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/vessora/demo-quest/backups"
save="$r/demo-quest/saves/slot1.sav"
zips() { ls "$backups" 2>/dev/null | grep -c '^demo-quest-.*\.zip$'; }
# wait_built N: the Nth build log ends well and the done screen shows.
wait_built() {
  local log=""
  for _ in $(seq 240); do
    [ "$(ls "$r"/logs/demo-quest-*.log 2>/dev/null | wc -l)" -ge "$1" ] && log=$(ls -t "$r"/logs/demo-quest-*.log | head -n 1) &&
      grep -q '^== exit code ' "$log" && break
    sleep 0.25
  done
  [ -n "$log" ] || fail "no log of build $1"
  grep -q '^== exit code 0 ' "$log" || fail "build $1 did not end well: $(tail -n 3 "$log")"
  wait_screen done 30
  LOG=$log
}

start_wine_app "$WIN_DEMO_BIN" -build
wait_built 1
[ "$(zips)" = 0 ] || fail "a backup before the first build, with nothing kept yet"
click_on 4 play:0
for _ in $(seq 60); do [ -s "$save" ] && break; sleep 0.25; done
[ -s "$save" ] || fail "Play wrote no save"
sleep 0.5  # the launcher's cmd may still be writing
cp "$save" "$T/first.sav"
printf 'volume=10\r\n' > "$r/demo-quest/config.ini"

# The rebuild, as the player starts it: Rebuild (where the tour's column has the folder
# button, without Steam here), the choices, Build.
click_on 4 open-folder
wait_screen start 10
click_on 0 choose-what
wait_screen choose 10
click_on 6 toggle:hd
click_on 6 build
wait_built 2
grep -qF "Saved 2 files of yours to C:\\users\\$(id -un)\\AppData\\Local\\vessora\\demo-quest\\backups\\demo-quest-" "$LOG" ||
  fail "the log names no backup: $(grep -i saved "$LOG")"
[ "$(zips)" = 1 ] || fail "not one backup: $(ls -a "$backups")"
zip=$(ls "$backups"/demo-quest-*.zip)
python3 - "$zip" "$T/first.sav" <<'PY' || fail "the backup does not hold the save and config.ini as they were"
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
names = {n.replace("\\", "/"): n for n in z.namelist()}
assert z.read(names["saves/slot1.sav"]) == open(sys.argv[2], "rb").read(), names
assert z.read(names["config.ini"]) == b"volume=10\r\n", names
PY
[ "$(cat "$r/demo-quest/config.ini")" = $'volume=10\r' ] || fail "the rebuild replaced the player's config.ini"
grep -q "volume=80" "$r/demo-quest/config.ini.new" || fail "the archive's config.ini is not beside the player's"

# Another Play makes the save longer; Restore puts the first one back.
click_on 4 play:0
for _ in $(seq 60); do [ "$(stat -c %s "$save")" -gt "$(stat -c %s "$T/first.sav")" ] && break; sleep 0.25; done
cmp -s "$save" "$T/first.sav" && fail "the second Play did not change the save"
click_on 4 rebuild       # "Your saves…", where the tour's column has Rebuild
scene=$(basename "$(grep -l '"restore:0"' "$T/tour"/screen-*.json)" .json)
scene=${scene#screen-}
read -r cx cy <<< "$(at "$scene" restore:0)"
on_saves() { shot && [ "$(screen_in_shot)" = unknown ] && has_colour $((cx - 50)) $((cy - 2)) 6 4 "$EDGE"; }
for _ in $(seq 40); do on_saves && break; sleep 0.25; done
on_saves || fail "no Restore button on the saves screen"
click_on "$scene" restore:0
for _ in $(seq 40); do cmp -s "$save" "$T/first.sav" && break; sleep 0.25; done
cmp -s "$save" "$T/first.sav" || fail "the restore did not put the first save back"
[ "$(zips)" = 2 ] || fail "the restore kept no backup of the present files first: $(ls "$backups")"
[ "$(cat "$r/demo-quest/config.ini")" = $'volume=10\r' ] || fail "the restore changed the player's config.ini"
kill "$APP" 2>/dev/null
WINEPREFIX="$WINEPREFIX" wineserver -w 2>/dev/null || true
