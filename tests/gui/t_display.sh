# The window reaches its display or says why. A display that does not answer ends the
# installer with code 1 and the reason, never with an unseen window; an X server that resets
# whenever its last client leaves (Xvfb's and a bare X server's default) refuses connections
# for a moment, and every start during such resets still shows its window.
. "$(dirname "$0")/lib.sh"
setup_env

app_env=(env HOME="$T/home" XDG_CONFIG_HOME="$T/config" XDG_CACHE_HOME="$T/cache" XDG_DATA_HOME="$T/data"
  TMPDIR="$T/tmp" VESSORA_SCALE="$SCALE" VESSORA_ARCHIVE_BASE="http://127.0.0.1:$PORT" VESSORA_API_BASE="http://127.0.0.1:$PORT")

# Displays that are not there: an X display number nobody serves, a Wayland socket name
# that does not exist ("-" leaves the variable empty).
free=$((${DISPLAY#:} + 1))
while [ -e "/tmp/.X$free-lock" ] || [ -e "/tmp/.X11-unix/X$free" ]; do free=$((free + 1)); done
while read -r kind x wl name; do
  [ "$x" = - ] && x=
  [ "$wl" = - ] && wl=
  : > "$T/config/vessora-launcher/launcher.log"
  # 124 from timeout: still running, with a window nobody can see.
  timeout 20 "${app_env[@]}" DISPLAY="$x" WAYLAND_DISPLAY="$wl" "$NORMAL_BIN" > "$T/unreached.out" 2>&1
  code=$?
  [ "$code" -eq 1 ] || fail "$kind display not there: exit code $code"
  grep -q "The installer stopped: the display $name cannot be reached" "$T/unreached.out" ||
    fail "$kind display not there: no word of it: $(grep -v XDG_RUNTIME_DIR "$T/unreached.out")"
  grep -q "stopped: the display $name cannot be reached" "$T/config/vessora-launcher/launcher.log" ||
    fail "$kind display not there: not in the log"
done <<EOF
X11 :$free - :$free
Wayland - vessora-none-$$ vessora-none-$$
EOF

# Starts and stops in a row on the test's own Xvfb, while short X clients come and go so that
# the server keeps resetting; each start is right after the previous instance's end, itself
# a reset. A start that lands in a reset used to get SDL's off-screen window and hang.
(while :; do xdotool search --name vessora-none >/dev/null 2>&1; done) &
_pids+=($!)
for i in $(seq 25); do
  "${app_env[@]}" "$NORMAL_BIN" > "$T/app.out" 2>&1 &
  APP=$!
  _pids+=($APP)
  WID=""
  end=$((SECONDS + 10))
  while [ -z "$WID" ] && [ $SECONDS -lt $end ]; do
    kill -0 "$APP" 2>/dev/null || fail "start $i: the installer ended: $(tail -n 3 "$T/app.out")"
    sleep 0.01
    WID=$(xdotool search --onlyvisible --name 'vessora installer' 2>/dev/null | head -n 1 || true)
  done
  [ -n "$WID" ] || fail "start $i: no window within 10 s; its log ends: $(tail -n 1 "$T/config/vessora-launcher/launcher.log")"
  kill -TERM "$APP"
  for _ in $(seq 100); do kill -0 "$APP" 2>/dev/null || break; sleep 0.05; done
  wait "$APP"
  code=$?
  [ "$code" -eq 0 ] || fail "start $i: exit code $code after SIGTERM"
done
