# Show details and Cancel during the setup; a second build carries on and succeeds,
# with Select all picks reaching the setup.
. "$(dirname "$0")/lib.sh"
setup_env
export VESSORA_DEMO_SLOW=1
start_app "$DEMO_BIN" -build
wait_screen work 10
wait_file "$T/root/demo-quest/.done/copy" 90
wait_file "$(latest_log)" 30 "[3/6]"
click_on 2 details
shot
[ "$(pixel 450 400)" = "$OUTPANEL" ] || fail "no output panel after Show details"
[ -n "$(setup_procs)" ] || fail "no setup running before the cancel"
first=$(latest_log)
click_on 2 cancel
wait_screen start 5
has_colour 36 560 600 20 "$WARN" || fail "no Stopped message"
no_setup_left
wait_file "$first" 10 "== exit code -2 after"
sleep 1
click_on 0 choose-what
wait_screen choose 5
click_on 6 toggle:music
click_on 6 select:all
click_on 6 build
wait_screen work 10
wait_screen done 150
grep -q "Already done (skipping)." "$(latest_log)" || fail "finished steps were not kept"
[ "$(cat "$T/root/demo-quest/extras.txt")" = "hd,music" ] || fail "picks: $(cat "$T/root/demo-quest/extras.txt")"
