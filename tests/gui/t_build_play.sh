# Choose, build, done screen, Play, shortcuts, Rebuild; at 150 % scale.
SCALE=1.5
. "$(dirname "$0")/lib.sh"
setup_env
start_app "$DEMO_BIN"
wait_screen start 10
# the newer release is announced at the header's right end
has_colour 760 52 100 26 "$EDGE" || fail "no release button in the header"
click_on 0 choose-what
wait_screen choose 5
click_on 6 toggle:hd
click_on 6 build
wait_screen work 10
wait_screen done 90
grep -q '^== exit code 0 ' "$(latest_log)" || fail "the log has no success trailer"
[ "$(cat "$T/root/demo-quest/extras.txt")" = "hd" ] || fail "the pick did not reach the setup: $(cat "$T/root/demo-quest/extras.txt")"
grep -q '"built": "d3e0d3e0d3e0d3e0d3e0d3e0d3e0d3e0d3e0d3e0"' "$T/config/vessora-launcher/demo-quest.json" || fail "built not saved"
click_on 4 play:0
wait_file "$T/root/demo-quest/played.txt" 10 "Demo Quest"
click_on 4 desktop
wait_file "$T/home/.local/share/applications/demo-quest-demo-quest-vessora.desktop" 5 'Exec=/bin/sh "'
shot
has_colour 36 560 500 20 "$WARN" || fail "no message after making shortcuts"
click 739 325          # Rebuild: without Steam here it stands where the tour (which shows Add to Steam) has Open the build folder
wait_screen start 5
no_setup_left
