# Helpers for the end-to-end tests: a private X display, the demo server, the real
# installer window, clicks at design positions and pixel probes on screenshots.
# Each test runs in its own subshell; its EXIT trap removes everything it started.

TOP=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
SCALE=${SCALE:-1}
ACCENT=2A9D8F PANEL=1A1F2B EDGE=2A3142 BG=10131A OUTPANEL=0A0C11 BAD=FF6B6B WARN=E5B450 HEADER=0B0E14

_pids=()
_cleanup() {
  local p
  for p in "${_pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  sleep 0.3
  for p in "${_pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
  [ -n "${T:-}" ] && rm -rf "$T"
}

fail() {
  echo "FAIL: $*" >&2
  if [ -n "${WID:-}" ] && [ -n "${T:-}" ]; then
    local keep="${TMPDIR:-/tmp}/vessora-gui-failure-$$.png"
    timeout 5 import -display "$DISPLAY" -window "$WID" "$keep" 2>/dev/null && echo "  screen at failure: $keep" >&2
    ls "$T"/root/logs/*.log >/dev/null 2>&1 && { echo "  build log:" >&2; tail -n 8 "$(ls -t "$T"/root/logs/*.log | head -n 1)" >&2; }
  fi
  exit 1
}

# setup_env: temp folders, a copy of the demo game, the remembered state, Xvfb, server.
setup_env() {
  # English, whatever this system's language: a test of another language says so.
  export VESSORA_LANG=en
  T=$(mktemp -d "${TMPDIR:-/tmp}/vessora-gui-XXXXXX")
  trap _cleanup EXIT
  mkdir -p "$T/home" "$T/config/vessora-launcher" "$T/root" "$T/tmp"
  cp -R "$TOP/demo/game" "$T/game"
  printf '{"root": "%s", "game": "%s"}' "$T/root" "$T/game" > "$T/config/vessora-launcher/demo-quest.json"
  local n=$((100 + RANDOM % 800))
  while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
  _pids+=($!)
  export DISPLAY=":$n"
  for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.05; done
  serve
}

# serve [server flags...]: the demo server (again, with these flags); PORT is its port.
serve() {
  [ -n "${SERVER:-}" ] && kill "$SERVER" 2>/dev/null
  rm -f "$T/port"
  python3 "$TOP/demo/server.py" --seconds 900 "$@" > "$T/port" &
  SERVER=$!
  _pids+=($SERVER)
  for _ in $(seq 100); do [ -s "$T/port" ] && break; sleep 0.05; done
  PORT=$(head -n 1 "$T/port")
  [ -n "$PORT" ] || fail "the demo server did not start"
}

# start_app BINARY [flags...]: runs the installer with the test's own home and server.
start_app() {
  local binary=$1
  shift
  HOME="$T/home" XDG_CONFIG_HOME="$T/config" XDG_CACHE_HOME="$T/cache" XDG_DATA_HOME="$T/data" TMPDIR="$T/tmp" \
    VESSORA_SCALE="$SCALE" VESSORA_ARCHIVE_BASE="http://127.0.0.1:$PORT" VESSORA_API_BASE="http://127.0.0.1:$PORT" \
    "$binary" "$@" > "$T/app.out" 2>&1 &
  APP=$!
  _pids+=($APP)
  wait_window 10
}

# wait_window SECONDS: WID becomes the installer's window once it shows.
wait_window() {
  WID=""
  for _ in $(seq $(($1 * 20))); do
    WID=$(xdotool search --onlyvisible --name 'vessora installer' 2>/dev/null | head -n 1 || true)
    [ -n "$WID" ] && break
    sleep 0.05
  done
  [ -n "$WID" ] || fail "no installer window appeared"
  sleep 0.5
}

dev() { awk "BEGIN{printf \"%d\", $1 * $SCALE}"; }

# click X Y: a left click at design position (X, Y); the pointer then rests off every button.
click() {
  xdotool mousemove --window "$WID" "$(dev "$1")" "$(dev "$2")" click 1
  sleep 0.25
  xdotool mousemove --window "$WID" "$(dev 5)" "$(dev 5)"
  sleep 0.25
}

shot() { timeout 5 import -display "$DISPLAY" -window "$WID" "$T/shot.png" 2>/dev/null; }

# pixel X Y: the colour at design position (X, Y) of the latest screenshot, as RRGGBB.
pixel() {
  convert "$T/shot.png" -crop "1x1+$(dev "$1")+$(dev "$2")" -depth 8 txt:- 2>/dev/null |
    tail -n 1 | grep -o '#[0-9A-Fa-f]\{6\}' | head -n 1 | tr -d '#' | tr 'a-f' 'A-F'
}

# has_colour X Y W H RRGGBB: some pixel of the design rectangle has exactly that colour.
has_colour() {
  convert "$T/shot.png" -crop "$(dev "$3")x$(dev "$4")+$(dev "$1")+$(dev "$2")" -depth 8 txt:- 2>/dev/null |
    grep -qi "#$5"
}

# screen_now: which screen the window shows, read from fixed pixels.
screen_now() {
  shot
  screen_in_shot
}

# screen_in_shot: which screen $T/shot.png shows.
screen_in_shot() {
  local a b c d e
  a=$(pixel 450 130)
  b=$(pixel 50 192)
  c=$(pixel 44 225)
  d=$(pixel 850 540)
  e=$(pixel 850 203)
  if [ "$a" = "$PANEL" ]; then echo start
  elif [ "$c" = "$ACCENT" ] && [ "$(pixel 620 217)" = "$EDGE" ]; then echo done
  elif [ "$b" = "$PANEL" ]; then echo choose
  elif [ "$e" = "$PANEL" ] && [ "$d" = "$EDGE" ]; then echo work
  elif [ "$d" = "$ACCENT" ]; then echo fail
  else echo unknown
  fi
}

# wait_screen NAME SECONDS
wait_screen() {
  local s=""
  for _ in $(seq $(($2 * 4))); do
    s=$(screen_now)
    [ "$s" = "$1" ] && return 0
    kill -0 "$APP" 2>/dev/null || fail "the installer ended while waiting for the $1 screen"
    sleep 0.25
  done
  fail "expected the $1 screen, saw $s"
}

# wait_file PATH SECONDS [TEXT]
wait_file() {
  for _ in $(seq $(($2 * 4))); do
    if [ -f "$1" ] && { [ -z "${3:-}" ] || grep -qF -- "$3" "$1"; }; then return 0; fi
    sleep 0.25
  done
  fail "no ${3:+\"$3\" in }$1"
}

latest_log() { ls -t "$T"/root/logs/*.log 2>/dev/null | head -n 1; }

# setup_procs: processes working in this test's build folder (the setup and its children).
setup_procs() {
  local p
  for p in /proc/[0-9]*; do
    case "$(readlink "$p/cwd" 2>/dev/null)" in "$T/root"*) echo "${p#/proc/}" ;; esac
  done
}

# no_setup_left: no process of this test's setup command is running.
no_setup_left() {
  local left
  for _ in $(seq 20); do
    left=$(setup_procs)
    [ -z "$left" ] && return 0
    sleep 0.1
  done
  fail "setup processes left: $left"
}

# at SCREEN NAME: the centre "X Y" of the region NAME on the tour's screen-SCREEN, as
# the installer's own -shots lists it (design units). The tour is drawn once per test.
at() {
  [ -d "$T/tour" ] || HOME="$T/home" XDG_CONFIG_HOME="$T/config" TMPDIR="$T/tmp" VESSORA_SCALE=1 \
    DISPLAY= WAYLAND_DISPLAY= "$DEMO_BIN" -shots "$T/tour" >/dev/null 2>&1 || fail "the tour did not run"
  python3 - "$T/tour/screen-$1.json" "$2" <<'PY' || fail "no region $2 on screen $1"
import json, sys
for r in json.load(open(sys.argv[1])):
    if r["name"] == sys.argv[2]:
        print(r["x"] + r["w"] // 2, r["y"] + r["h"] // 2)
        sys.exit(0)
sys.exit(1)
PY
}

# click_on SCREEN NAME: a click on a named region, where the tour's screen-SCREEN has it.
click_on() {
  local xy
  xy=$(at "$1" "$2") || exit 1
  click $xy
}

# start_a11y_bus [NAME=VALUE...]: the accessibility bus on the test's private session bus,
# its launcher run with these variables; returns once the bus answers.
start_a11y_bus() {
  env "$@" /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
  _pids+=($!)
  for _ in $(seq 50); do
    dbus-send --session --dest=org.a11y.Bus --print-reply /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  fail "the accessibility bus did not start"
}

# header_buttons: the centres of the header's buttons in the latest screenshot, from the
# right end leftwards, one "x y" a line (design units): runs of the buttons' colour
# across their upper edge. The tour never shows the self-update's buttons (the release
# page's, "Update to", "Go back to"), so they are found on the live window.
header_buttons() {
  convert "$T/shot.png" -crop "$(dev 900)x1+0+$(dev 54)" -depth 8 txt:- 2>/dev/null |
    awk -v edge="#$EDGE" -v k="$SCALE" 'BEGIN { s = -1 }
      NR > 1 { split($1, a, ","); x = a[1]
        if (toupper($3) == edge) { if (s < 0) s = x; e = x }
        else if (s >= 0) { if (e - s >= 20 * k) r[n++] = (s + e) / 2 / k; s = -1 } }
      END { for (i = n - 1; i >= 0; i--) printf "%d 65\n", r[i] }'
}
# wait_buttons N: the header shows N buttons; BUTTONS lists them.
wait_buttons() {
  for _ in $(seq 40); do
    shot
    BUTTONS=$(header_buttons)
    [ "$(grep -c . <<< "$BUTTONS")" = "$1" ] && return 0
    sleep 0.25
  done
  fail "expected $1 buttons in the header, saw: $BUTTONS"
}
# alive PID: the process runs (a zombie nobody has waited for yet does not).
alive() { [ -e "/proc/$1" ] && [ "$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null)" != Z ]; }
# pid_ended PID SECONDS
pid_ended() {
  for _ in $(seq $(($2 * 4))); do
    alive "$1" || return 0
    sleep 0.25
  done
  return 1
}
# click_away X Y: a click on a window that ends with it; the pointer then rests at the
# screen's corner, off whatever window comes next.
click_away() {
  xdotool mousemove --window "$WID" "$(dev "$1")" "$(dev "$2")" click 1
  xdotool mousemove 0 0
}
# sign_release FOLDER TAG KEY: SHA256SUMS of the files in FOLDER and its minisign signature
# with KEY, as scripts/release.sh makes them.
sign_release() {
  local files
  files=$(cd "$1" && ls | grep -vxE 'SHA256SUMS(\.minisig)?' | tr '\n' ' ')
  (cd "$1" && rm -f SHA256SUMS SHA256SUMS.minisig && sha256sum $files > SHA256SUMS &&
    minisign -S -s "$3" -m SHA256SUMS -t "vessora-release $2 ${files% }" </dev/null >/dev/null 2>&1) ||
    fail "the release in $1 could not be signed"
}
