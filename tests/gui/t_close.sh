# Closing the window during a build ends the program with code 0 and leaves no process.
. "$(dirname "$0")/lib.sh"
setup_env
export VESSORA_DEMO_SLOW=1
start_app "$DEMO_BIN" -build
wait_screen work 10
wait_file "$(latest_log)" 60 "[2/6]"
[ -n "$(setup_procs)" ] || fail "no setup running before the close"
"$WM_CLOSE" "$WID"      # the window's close request, as a window manager sends it
for _ in $(seq 200); do kill -0 "$APP" 2>/dev/null || break; sleep 0.05; done
wait "$APP"
code=$?
[ "$code" -eq 0 ] || fail "exit code $code"
no_setup_left
