# Screen readers: the real window read over AT-SPI by Debian's pyatspi on a private session
# bus with its accessibility bus, an assistive technology switched on. Every screen's
# nodes (role, name, states, bounds inside the window), a press through the Action
# interface that starts the build, a tick that reaches the state, and the focus event a
# Tab sends.
[ -n "${VESSORA_PRIVATE_BUS:-}" ] || exec env VESSORA_PRIVATE_BUS=1 dbus-run-session -- bash "$0" "$@"
. "$(dirname "$0")/lib.sh"
setup_env
PY=/usr/bin/python3
ATSPI="$(dirname "$0")/atspi.py"
# The bus launcher, and the settings service it wakes, keep their settings in the test's
# folders: switched on in the user's own, the setting would wake every later installer.
mkdir -p "$T/bus/home" "$T/bus/config" "$T/bus/cache"
dbus-update-activation-environment HOME="$T/bus/home" XDG_CONFIG_HOME="$T/bus/config" XDG_CACHE_HOME="$T/bus/cache" \
  >/dev/null 2>&1 || fail "the session bus took no environment"
start_a11y_bus HOME="$T/bus/home" XDG_CONFIG_HOME="$T/bus/config" XDG_CACHE_HOME="$T/bus/cache"
# What Orca does when it starts: the bridges of running applications wake up.
dbus-send --session --dest=org.a11y.Bus --print-reply /org/a11y/bus org.freedesktop.DBus.Properties.Set \
  string:org.a11y.Status string:IsEnabled variant:boolean:true >/dev/null || fail "the accessibility bus did not start"

# tree: reads the whole tree; again when it changed under the reader (a node that went).
tree() {
  for _ in 1 2 3; do
    timeout 30 "$PY" "$ATSPI" tree "Demo Quest" > "$T/tree.json" 2>"$T/atspi.err" && return 0
    sleep 0.3
  done
  fail "pyatspi: $(tail -n 3 "$T/atspi.err")"
}
press() { timeout 30 "$PY" "$ATSPI" press "Demo Quest" "$1" 2>"$T/atspi.err" || fail "pressing $1: $(cat "$T/atspi.err")"; }
# expect ROLE NAME [STATE|!STATE...]: the last tree read has such a node (NAME a shell pattern), with (or without) these states.
expect() {
  "$PY" - "$T/tree.json" "$@" <<'PY' || fail "$(cat "$T/expect.err")"
import fnmatch, json, sys
nodes = json.load(open(sys.argv[1]))
role, name, want = sys.argv[2], sys.argv[3], sys.argv[4:]
found = [n for n in nodes if n["role"] == role and fnmatch.fnmatchcase(n["name"], name)]
err = open(sys.argv[1].replace("tree.json", "expect.err"), "w")
if not found:
    err.write(f"no {role} named {name!r}; the tree: " + ", ".join(f"{n['role']}:{n['name'][:40]!r}" for n in nodes))
    sys.exit(1)
n = found[0]
for s in want:
    if (s.startswith("!") and s[1:] in n["states"]) or (not s.startswith("!") and s not in n["states"]):
        err.write(f"{role} {name!r}: states {n['states']}, wanted {want}")
        sys.exit(1)
PY
}
# Every node lies inside the window, and the window's node where X has the window.
inside() {
  eval "$(xdotool getwindowgeometry --shell "$WID")"
  "$PY" - "$T/tree.json" "$X" "$Y" "$WIDTH" "$HEIGHT" <<'PY' || fail "$(cat "$T/expect.err")"
import json, sys
nodes = json.load(open(sys.argv[1]))
x, y, w, h = map(int, sys.argv[2:])
err = open(sys.argv[1].replace("tree.json", "expect.err"), "w")
frame = next(n for n in nodes if n["role"] == "frame")
if frame["bounds"] != [x, y, w, h]:
    err.write(f"the frame is at {frame['bounds']}, the window at {[x, y, w, h]}")
    sys.exit(1)
for n in nodes:
    b = n.get("bounds")
    if b and n["role"] != "frame" and not (x <= b[0] and y <= b[1] and b[0] + b[2] <= x + w and b[1] + b[3] <= y + h and b[2] > 0 and b[3] > 0):
        err.write(f"{n['role']} {n['name']!r} at {b} is not inside the window {[x, y, w, h]}")
        sys.exit(1)
PY
}
restart() {
  kill -TERM "$APP" 2>/dev/null
  wait "$APP" 2>/dev/null
  start_app "$DEMO_BIN" "$@"
}

# 1. The game not found, a system dialog that fails at once: the start screen and the
#    installer's own folder screen, reached through the Action interface.
mkdir -p "$T/bin"
printf '#!/bin/sh\necho "cannot open display" >&2\nexit 1\n' > "$T/bin/zenity"
chmod +x "$T/bin/zenity"
cp "$T/config/vessora-launcher/demo-quest.json" "$T/state.json"
printf '{"root": "%s"}' "$T/root" > "$T/config/vessora-launcher/demo-quest.json"
PATH="$T/bin:$PATH" start_app "$DEMO_BIN"
wait_screen start 10
tree
expect heading "YOUR GAME"
expect label "Demo Quest was not found yet"
expect push\ button "Where did it look?" enabled focusable
expect push\ button "Choose what to build" '!enabled' '!focusable'
inside
press "Choose folder…"
for _ in $(seq 20); do tree; expect list\ item "Home" 2>/dev/null && break; sleep 0.5; done
expect heading "The folder Demo Quest is installed in"
expect list ""
expect list\ item "Home" enabled focusable
expect push\ button "Choose this folder" '!enabled'
expect push\ button "Cancel" enabled
inside

# 2. The game found, a setup that stops at step 3: start, choose (a tick through the
#    Action interface), the work screen once Build is pressed the same way, the fail screen.
cp "$T/state.json" "$T/config/vessora-launcher/demo-quest.json"
VESSORA_DEMO_FAIL_AT=3 restart
wait_screen start 10
tree
expect heading "WHERE TO BUILD IT"
# With a screen reader on, a new screen's focus starts on its primary button.
expect push\ button "Choose what to build" enabled focusable focused
inside
# Shift+Tab from there: the focus event of the button before it.
"$PY" "$ATSPI" focus "Demo Quest" "Change…" 20 "$T/listening" > "$T/focus.out" 2>"$T/focus.err" &
listener=$!
for _ in $(seq 100); do [ -e "$T/listening" ] && break; sleep 0.1; done
xdotool windowfocus --sync "$WID" 2>/dev/null || true
xdotool key --clearmodifiers shift+Tab
wait "$listener" || fail "no focus event for Change…: $(cat "$T/focus.err")"
[ "$(cat "$T/focus.out")" = "push button" ] || fail "the focus event came from a $(cat "$T/focus.out")"
tree
expect push\ button "Change…" focused
expect push\ button "Choose what to build" '!focused'
press "Choose what to build"
wait_screen choose 10
tree
expect heading "What to build"
expect check\ box "*" checkable '!checked'
expect push\ button "Build" '!enabled'
first=$("$PY" -c 'import json,sys; print(next(n["name"] for n in json.load(open(sys.argv[1])) if n["role"] == "check box"))' "$T/tree.json")
press "$first"
sleep 0.5
tree
expect check\ box "$first" checked
expect push\ button "Build 1" enabled
inside
press "Build 1"
wait_screen work 10
tree
expect heading "Building your demo port"
expect progress\ bar "Building your demo port" busy
expect push\ button "Cancel" enabled
inside
[ -n "$(latest_log)" ] || fail "pressing Build through AT-SPI started no build"
wait_screen fail 60
tree
expect heading "The build stopped"
expect label "*stopped at step 3 on purpose*"
expect push\ button "Try again" enabled
inside

# 3. A build that ends well: the done screen.
restart -build
wait_screen done 90
tree
expect heading "Ready to play"
expect push\ button "Play Demo Quest" enabled focusable
expect push\ button "Rebuild" enabled
inside
