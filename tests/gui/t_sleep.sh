# A still window sleeps: its threads wake a few times in five seconds, not 30 times a
# second. It still acts at once on a click, on a background task's result (a folder
# dialog's answer, which no input accompanies) and on SIGTERM.
. "$(dirname "$0")/lib.sh"
setup_env
# The folder dialog: answers a second after it opens.
mkdir -p "$T/bin" "$T/elsewhere"
printf '#!/bin/sh\nsleep 1\necho "%s"\n' "$T/elsewhere" > "$T/bin/zenity"
chmod +x "$T/bin/zenity"
export PATH="$T/bin:$PATH"
start_app "$DEMO_BIN"
wait_screen start 10
xdotool mousemove --window "$WID" "$(dev 5)" "$(dev 5)"
sleep 1

switches() {
  local s=0 f v
  for f in /proc/"$APP"/task/*/status; do
    v=$(awk '/^voluntary_ctxt_switches:/ {print $2}' "$f" 2>/dev/null)
    s=$((s + ${v:-0}))
  done
  echo "$s"
}
a=$(switches)
sleep 5
b=$(switches)
[ $((b - a)) -le 25 ] || fail "the still start screen woke its threads $((b - a)) times in 5 s"

# Change… asks for the build folder; only the dialog's answer changes the screen.
click 759 308
shot
before=$(convert "$T/shot.png" -crop "$(dev 600)x$(dev 20)+$(dev 56)+$(dev 286)" -depth 8 rgb:- | md5sum)
changed=""
for _ in $(seq 12); do
  sleep 0.25
  shot
  now=$(convert "$T/shot.png" -crop "$(dev 600)x$(dev 20)+$(dev 56)+$(dev 286)" -depth 8 rgb:- | md5sum)
  [ "$now" != "$before" ] && { changed=1; break; }
done
[ -n "$changed" ] || fail "the dialog's answer did not reach the still window within two seconds of it"

# A click acts at once on a still window: the main button leads to the choices.
click 749 505
wait_screen choose 3

# SIGTERM ends a still window promptly.
sleep 1
kill -TERM "$APP"
for _ in $(seq 40); do kill -0 "$APP" 2>/dev/null || break; sleep 0.05; done
kill -0 "$APP" 2>/dev/null && fail "a still window did not end within two seconds of SIGTERM"
wait "$APP" || fail "exit code $? after SIGTERM"
