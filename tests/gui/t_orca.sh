# Orca itself: Debian's screen reader reads the real window on a private session bus, its
# speech going through speech-dispatcher to a module that writes each utterance to a file
# (no sound card). Orca is switched on after the window opened, as a player does. Every
# screen is read: each one's heading as it opens and the focus the keys move; Orca's own
# commands reach it through the window's keys (Where Am I, flat review) and its click
# presses Build; the places screen is read line by line.
[ -n "${VESSORA_PRIVATE_BUS:-}" ] || exec env VESSORA_PRIVATE_BUS=1 dbus-run-session -- bash "$0" "$@"
. "$(dirname "$0")/lib.sh"
command -v orca >/dev/null && command -v speech-dispatcher >/dev/null || { echo "FAIL: orca and speech-dispatcher are not installed" >&2; exit 1; }
setup_env
# Everything the bus starts (the accessibility bus, its registry, a settings service) and
# Orca itself keep their settings and files in the test's folders, never the user's: the
# bus launcher writes "accessibility on" to GSettings when Orca switches it on. The
# registry hears the keyboard for Orca on this display.
mkdir -p "$T/run" "$T/data" "$T/cache"
chmod 700 "$T/run"
export HOME="$T/home" XDG_CONFIG_HOME="$T/config" XDG_DATA_HOME="$T/data" XDG_CACHE_HOME="$T/cache" \
  XDG_RUNTIME_DIR="$T/run" GSETTINGS_BACKEND=memory
dbus-update-activation-environment DISPLAY HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_RUNTIME_DIR \
  GSETTINGS_BACKEND >/dev/null 2>&1 || fail "the session bus took no environment"
start_a11y_bus

# The speech server: one module, which appends what it is given to spoken.txt and sends
# nothing to a sound device (libao only has to open, which it does without a sound card).
mkdir -p "$T/speech/modules" "$T/orca"
SPOKEN="$T/spoken.txt"
: > "$SPOKEN"
cat > "$T/speech/speechd.conf" <<EOF
LogDir "$T/speech"
AddModule "file" "sd_generic" "file.conf"
DefaultModule file
AudioOutputMethod "libao"
EOF
cat > "$T/speech/modules/file.conf" <<EOF
GenericExecuteSynth "printf '%s\\\\n' \\'\$DATA\\' >> $SPOKEN"
AddVoice "en" "MALE1" "en"
EOF
speech-dispatcher -s -t 0 -C "$T/speech" -S "$T/run/speechd.sock" \
  -P "$T/run/speechd.pid" >"$T/speechd.out" 2>&1 &
_pids+=($!)
for _ in $(seq 50); do [ -S "$T/run/speechd.sock" ] && break; sleep 0.1; done
[ -S "$T/run/speechd.sock" ] || fail "speech-dispatcher did not start: $(tail -n 3 "$T/speechd.out")"

# orca_on: Orca with its own settings, debug log and speech server. It refuses to start
# while another Orca of this user runs, so where the system allows it runs in a process
# namespace of its own: tests run side by side never see each other's.
ORCALOG="$T/orca.debug"
orca_on() {
  local ns=()
  unshare -r --pid --fork --mount-proc true 2>/dev/null && ns=(unshare -r --pid --fork --mount-proc)
  SPEECHD_ADDRESS="unix_socket:$T/run/speechd.sock" \
    "${ns[@]}" orca --debug-file "$ORCALOG" -u "$T/orca" >"$T/orca.out" 2>&1 &
  ORCA=$!
  _pids+=($ORCA)
}
# orca_off: Orca ends as when the player quits it, its debug log written out. In its own
# namespace Orca is the child of unshare (which would only pass a second signal on).
orca_off() {
  local p
  p=$(pgrep -P "$ORCA" | head -n 1)
  kill -TERM "${p:-$ORCA}" 2>/dev/null
  for _ in $(seq 60); do kill -0 "${p:-$ORCA}" 2>/dev/null || break; sleep 0.25; done
}

# said TEXT SECONDS: the speech server was given TEXT (a fixed string; the server splits
# an utterance into lines and writes "…" as "...", so lines are joined with a space)
# within SECONDS. Each look starts after the line where the last one's text ended.
# heard TEXT SECONDS: the same, anywhere since the screen's mark (set by `mark`), for what
# comes in no fixed order with the rest (a heading and the screen's first focus).
said_line=0
mark_line=0
spoken() { tail -n +$((said_line + 1)) "$SPOKEN" | tr '\n' ' ' | tr -s ' '; }
found_in() {
  awk -v want="$1" -v from="$2" 'NR > from { s = s " " $0; gsub(/  +/, " ", s); if (index(s, want)) { print NR; exit } }' "$SPOKEN"
}
said() {
  local at
  for _ in $(seq $(($2 * 4))); do
    at=$(found_in "$1" "$said_line")
    if [ -n "$at" ]; then
      said_line=$at
      return 0
    fi
    sleep 0.25
  done
  fail "Orca did not say \"$1\"; it said: $(spoken | tail -c 600)"
}
mark() { mark_line=$(wc -l < "$SPOKEN"); said_line=$mark_line; }
heard() {
  for _ in $(seq $(($2 * 4))); do
    [ -n "$(found_in "$1" "$mark_line")" ] && return 0
    sleep 0.25
  done
  fail "Orca did not say \"$1\" on this screen; it said: $(tail -n +$((mark_line + 1)) "$SPOKEN" | tr '\n' ' ' | tail -c 600)"
}
# logged TEXT: Orca's debug log, read once Orca ended (it writes the log through a
# buffer), has TEXT on one of its SPEECH OUTPUT lines.
logged() { grep -F "SPEECH OUTPUT:" "$ORCALOG" | grep -qF -- "$1" || fail "no \"$1\" in Orca's spoken output: $(grep -F 'SPEECH OUTPUT:' "$ORCALOG" | tail -n 8)"; }
key() {
  xdotool windowfocus --sync "$WID" 2>/dev/null || true
  xdotool key --clearmodifiers "$1"
}
# orca_key KEY: one of Orca's own commands, released a moment after it was pressed as a
# hand does (a release on the press's heels meets Orca still carrying out the command).
orca_key() {
  xdotool windowfocus --sync "$WID" 2>/dev/null || true
  xdotool keydown "$1"
  sleep 0.3
  xdotool keyup "$1"
}

ATSPI="$(dirname "$0")/atspi.py"
press() { timeout 30 /usr/bin/python3 "$ATSPI" press "Demo Quest" "$1" 2>"$T/atspi.err" || fail "pressing $1: $(cat "$T/atspi.err")"; }
restart() {
  kill -TERM "$APP" 2>/dev/null
  wait "$APP" 2>/dev/null
  start_app "$DEMO_BIN" "$@"
}

# 1. The window first, Orca after it: the bridge wakes when Orca switches assistive
#    technologies on. Orca, starting, speaks the active window, the screen's heading and
#    the primary button its focus starts on; then the focus each key moves.
VESSORA_DEMO_FAIL_AT=3 start_app "$DEMO_BIN"
wait_screen start 10
orca_on
said "Screen reader on" 30
mark_line=$said_line
heard "Demo Quest frame" 20
heard "Choose what to build push button" 10
heard "notification YOUR GAME" 10
key shift+Tab
said "Change... push button" 10
said "The build stays here" 10

# 2. The folder screen, opened from Change… and left with its Cancel, where its focus
#    starts: its heading, then the start screen's primary button again.
mark
key Return
heard "notification Where to build it" 10
heard "Cancel push button" 10
mark
key Return
wait_screen start 10
heard "Choose what to build push button" 10

# 3. Enter opens the choose screen, its first tick focused with its detail; Space ticks
#    it; Tab reaches Build, which the tick enabled ("grayed" would be a state left stale).
mark
key Return
wait_screen choose 10
heard "notification What to build" 10
heard "HD textures check box not checked. Sharper" 10
key space
said "checked" 10
for _ in 1 2 3 4 5 6; do
  key Tab
  sleep 0.5
  [ -n "$(found_in "Build 1 push button" "$said_line")" ] && break
done
said "Build 1 push button." 10

# 4. Orca's own commands come through the window's keys, and the window leaves them to
#    Orca: Where Am I (keypad Enter, which alone would press Build) speaks the focus
#    again; flat review speaks the word under it; Orca's click command presses it.
orca_key KP_Enter
said "Build 1 push button." 10
sleep 1
[ "$(screen_now)" = choose ] || fail "keypad Enter, Orca's Where Am I, pressed Build as well"
orca_key KP_Begin
said "Build" 10
mark
orca_key KP_Divide
# Orca's click moved the pointer onto Build, where the work screen's Cancel now lights up.
xdotool mousemove --window "$WID" "$(dev 5)" "$(dev 5)"
wait_screen work 10
heard "notification Building your demo port" 10
heard "Show details push button" 10
heard "notification Step 1 of 6" 20

# 5. The fail screen: its heading, its primary button, the reason its description.
wait_screen fail 60
heard "notification The build stopped" 10
heard "Try again push button" 10
heard "stopped at step 3 on purpose" 10

# 6. No game found: the places screen where the installer looked, read by flat review
#    line by line up from the focus (keypad 7, Orca's previous line).
#    (Orca takes the new window's activation for a side effect of its own last command,
#    its click, and does not speak its title: the heading and the focus are spoken.)
printf '{"root": "%s"}' "$T/root" > "$T/config/vessora-launcher/demo-quest.json"
rm -rf "$T/root/demo-quest/game"  # the failed build's copy of the game, found otherwise
mark
restart
heard "notification YOUR GAME" 20
for _ in 1 2 3 4 5; do
  key Tab
  sleep 0.5
  [ -n "$(found_in "Where did it look? push button" "$mark_line")" ] && break
done
heard "Where did it look? push button" 10
mark
key Return
heard "notification Where the installer looked for Demo Quest" 10
for _ in 1 2 3 4 5 6 7 8; do
  orca_key KP_Home
  [ -n "$(found_in "Steam folder" "$mark_line")" ] && break
done
heard "Steam folder" 10
printf '{"root": "%s", "game": "%s"}' "$T/root" "$T/game" > "$T/config/vessora-launcher/demo-quest.json"

# 7. A build that ends well, in a window of its own that Orca follows: the done screen,
#    then the saves screen from its "Your saves…".
mark
restart -build
heard "notification Building your demo port" 20
wait_screen done 90
heard "Play Demo Quest push button" 10
for _ in $(seq 10); do
  key shift+Tab
  sleep 0.5
  [ -n "$(found_in "Your saves... push button" "$mark_line")" ] && break
done
heard "Your saves... push button" 10
mark
key Return
heard "notification Your saves" 10
# Its focus, on the first Restore: the rows listed after the screen opened moved it in the
# tree, and the focus event still names it.
heard "Restore push button" 10

# 8. What reached the speech server is what Orca meant to say: its own log has the same.
orca_off
logged "'Build 1 push button.'"
logged "stopped at step 3 on purpose"
logged "'Play Demo Quest push button.'"
