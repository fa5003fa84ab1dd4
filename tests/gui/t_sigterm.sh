# The real executable under Xvfb ends with code 0 on SIGTERM and logged its start.
. "$(dirname "$0")/lib.sh"
setup_env
start_app "$NORMAL_BIN"
kill -TERM "$APP"
for _ in $(seq 100); do kill -0 "$APP" 2>/dev/null || break; sleep 0.05; done
wait "$APP"
code=$?
[ "$code" -eq 0 ] || fail "exit code $code after SIGTERM"
grep -q " start $NORMAL_BIN " "$T/config/vessora-launcher/launcher.log" || fail "no start entry in the log"
# Without a display a normal run ends through the fatal path.
HOME="$T/home" XDG_CONFIG_HOME="$T/config" DISPLAY= WAYLAND_DISPLAY= "$NORMAL_BIN" > "$T/nodisplay.out" 2>&1
code=$?
[ "$code" -eq 1 ] || fail "exit code $code without a display"
grep -q "no display is available" "$T/nodisplay.out" || fail "no word about the display: $(cat "$T/nodisplay.out")"
grep -q "stopped: no display is available" "$T/config/vessora-launcher/launcher.log" || fail "fatal path not logged"
