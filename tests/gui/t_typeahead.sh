# The installer's own folder screen, typed at: letters typed on the window move the focus
# to the first folder whose name starts with them, past folders that fill several pages.
. "$(dirname "$0")/lib.sh"
setup_env
mkdir -p "$T/bin" "$T/home/Games"
for i in $(seq 10 39); do mkdir -p "$T/home/Games/a$i"; done
cp -R "$T/game" "$T/home/Games/Demo Quest"
printf '#!/bin/sh\necho "cannot open display" >&2\nexit 1\n' > "$T/bin/zenity"
chmod +x "$T/bin/zenity"
printf '{"root": "%s"}' "$T/root" > "$T/config/vessora-launcher/demo-quest.json"
PATH="$T/bin:$PATH" start_app "$DEMO_BIN"
wait_screen start 10
xdotool windowfocus --sync "$WID" 2>/dev/null || true
key() { xdotool key --clearmodifiers "$@"; sleep 0.4; }
key Tab Return           # Choose folder…
key Return               # Home
key Return               # Games (the first folder of home)
xdotool type --delay 50 "de"; sleep 0.5  # Demo Quest, after a10 to a39
key Return               # the focused row: Demo Quest
key Tab Tab Return       # the focus stays on the second region: Cancel, Up, Choose
wait_screen start 5
game=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1])).get("game", ""))' \
  "$T/config/vessora-launcher/demo-quest.json")
[ "$game" = "$T/home/Games/Demo Quest" ] || fail "the state holds \"$game\", not the typed folder"
