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
click_on 5 build
wait_screen work 10
wait_screen fail 60
[ "$(latest_log)" != "$first" ] || fail "Try again wrote no new log"
# The report on the clipboard: what failed, without the user's folders.
click_on 5 copy-report
report=$(timeout 5 xclip -o -selection clipboard 2>/dev/null) || fail "nothing on the clipboard"
echo "$report" | grep -q "^Reason: The demo stopped at step 3 on purpose." || fail "the report has no reason: $report"
echo "$report" | grep -q "^Step reached: 3 of 6: " || fail "the report has no step: $report"
echo "$report" | grep -q "Something went wrong on purpose." || fail "the report has no output"
echo "$report" | grep -q "^Full log: .*\.log$" || fail "the report has no log path"
echo "$report" | grep -qF "$T/home" && fail "the report holds the home folder"
echo "$report" | grep -q "/$(id -un)/" && fail "the report holds the login name as a folder"
click_on 5 back
wait_screen start 5
no_setup_left
