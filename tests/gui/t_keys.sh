# The keyboard alone: Tab to a button, Enter to press it, Escape to go back; Escape on
# the work screen hides the details and never stops the build.
. "$(dirname "$0")/lib.sh"
setup_env
start_app "$DEMO_BIN"
wait_screen start 10
shot
[ "$(pixel 631 500)" != "FFFFFF" ] || fail "a focus ring before any key"
xdotool windowfocus --sync "$WID" 2>/dev/null || true
key() { xdotool key --clearmodifiers "$@"; sleep 0.3; }
# The start screen's order: Choose folder, Change, the main button, then the header's
# release button.
key Tab Tab Tab Tab Tab  # round to the first again
key shift+Tab shift+Tab  # and back past the last to the main button
shot
[ "$(pixel 631 500)" = "FFFFFF" ] || fail "no focus ring around the main button: $(pixel 631 500)"
key Return
wait_screen choose 5
key Escape
wait_screen start 5
key Tab Tab Return       # a new screen's focus starts at its own first button: Choose folder
wait_screen choose 5
# Two tiles, Back, Select all, Build once a tile is ticked, then the release button.
key Return               # ticks the first tile
key shift+Tab shift+Tab Return
tr -d ' \n' < "$T/config/vessora-launcher/demo-quest.json" | grep -qF '"picked":["hd"]' || fail "the tick did not reach the state"
wait_screen work 10
key Return               # the focus is on Show details
shot
[ "$(pixel 450 400)" = "$OUTPANEL" ] || fail "Enter did not show the details"
key Escape
shot
[ "$(pixel 450 400)" != "$OUTPANEL" ] || fail "Escape did not hide the details"
[ "$(screen_now)" = work ] || fail "Escape left the work screen"
wait_screen done 90
grep -q '^== exit code 0 ' "$(latest_log)" || fail "the build did not end well after Escape"
# The done screen's first Tab lands on Play, not on the header's release button.
played="$T/root/demo-quest/played.txt"
click 450 540            # the mouse takes the focus away
key Tab Return
wait_file "$played" 10 "Demo Quest"
# With nothing focused, Enter alone presses the primary button: Play again.
rm -f "$played"
click 450 540
key Return
wait_file "$played" 10 "Demo Quest"
