# The player's saves: a rebuild backs them up, "Your saves…" lists the backups, Restore
# puts one back (after saving what is there now), by a click and by the keyboard, "Open
# the folder", Escape goes back.
. "$(dirname "$0")/lib.sh"
setup_env
# Folders open through a stand-in that says what it was given.
mkdir -p "$T/bin"
printf '#!/bin/sh\nprintf "%%s" "$1" > "%s/opened"\n' "$T" > "$T/bin/xdg-open"
chmod +x "$T/bin/xdg-open"
export PATH="$T/bin:$PATH"
backups="$T/data/vessora/demo-quest/backups"
save="$T/root/demo-quest/saves/slot1.sav"
start_app "$DEMO_BIN" -build
wait_screen done 90
click_on 4 play:0
wait_file "$save" 10 "Demo Quest"
first=$(cat "$save")
echo "volume=10" > "$T/root/demo-quest/config.ini"
# Without Steam here the done screen's column is one button shorter than the tour's.
click_on 4 open-folder   # Rebuild
wait_screen start 5
click_on 0 choose-what
wait_screen choose 5
click_on 6 toggle:hd
click_on 6 build
wait_screen work 10
wait_screen done 90
grep -qF "Saved 2 files of yours to $backups/demo-quest-" "$(latest_log)" || fail "the log names no backup: $(grep -i saved "$(latest_log)")"
[ "$(ls "$backups" | grep -c '\.zip$')" = 1 ] || fail "not one backup: $(ls -a "$backups")"
[ "$(cat "$T/root/demo-quest/config.ini")" = "volume=10" ] || fail "the rebuild replaced the player's config.ini"
grep -q "volume=80" "$T/root/demo-quest/config.ini.new" || fail "the archive's config.ini is not beside the player's"
click_on 4 play:0
for _ in $(seq 40); do [ "$(wc -l < "$save")" -ge 2 ] && break; sleep 0.25; done
[ "$(wc -l < "$save")" -ge 2 ] || fail "the second play wrote no save"
click_on 4 rebuild       # "Your saves…", where the tour's column has Rebuild
# The saves screen: its Restore button where the tour's saves scene has it.
scene=$(basename "$(grep -l '"restore:0"' "$T/tour"/screen-*.json)" .json)
scene=${scene#screen-}
read -r cx cy <<< "$(at "$scene" restore:0)"
on_saves() { shot && [ "$(screen_in_shot)" = unknown ] && has_colour $((cx - 50)) $((cy - 2)) 6 4 "$EDGE"; }
for _ in $(seq 40); do on_saves && break; sleep 0.25; done
on_saves || fail "no Restore button on the saves screen"
click_on "$scene" restore:0
for _ in $(seq 40); do [ "$(cat "$save")" = "$first" ] && break; sleep 0.25; done
[ "$(cat "$save")" = "$first" ] || fail "the restore did not put the save back: $(cat "$save")"
[ "$(ls "$backups" | grep -c '\.zip$')" = 2 ] || fail "the restore saved no backup of the present files first: $(ls "$backups")"
[ "$(cat "$T/root/demo-quest/config.ini")" = "volume=10" ] || fail "the restore changed the player's config.ini"
click_on "$scene" open-backups
wait_file "$T/opened" 5 "$backups"
# The keyboard reaches Restore too: Tab puts the focus on the newest backup's button.
xdotool key --window "$WID" Tab
sleep 0.3
xdotool key --window "$WID" Return
for _ in $(seq 40); do [ "$(ls "$backups" | grep -c '\.zip$')" = 3 ] && break; sleep 0.25; done
[ "$(ls "$backups" | grep -c '\.zip$')" = 3 ] || fail "Tab and Enter did not restore: $(ls "$backups")"
xdotool key --window "$WID" Escape
wait_screen done 5
no_setup_left
