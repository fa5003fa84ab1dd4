# A setup that stops at step 3: fail screen with its reason, Try again, Back.
. "$(dirname "$0")/lib.sh"
setup_env
export VESSORA_DEMO_FAIL_AT=3
start_app "$DEMO_BIN" -build
wait_screen fail 60
shot
has_colour 36 122 260 30 "$BAD" || fail "the heading is not in the failure colour"
grep -q "setup exit 1: The demo stopped at step 3 on purpose. Unset VESSORA_DEMO_FAIL_AT and build again." \
  "$T/config/vessora-launcher/launcher.log" || fail "the reason is not the setup's sentence"
first=$(latest_log)
sleep 1
click 764 538          # Try again
wait_screen work 10
wait_screen fail 60
[ "$(latest_log)" != "$first" ] || fail "Try again wrote no new log"
click 116 538          # Back
wait_screen start 5
no_setup_left
