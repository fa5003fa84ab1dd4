# The installer's own folder screen, when the system's dialog fails at once: driven by
# keys alone from the starting places to the game's folder, and chosen.
. "$(dirname "$0")/lib.sh"
setup_env
mkdir -p "$T/bin" "$T/home/Games/Other" "$T/home/.hidden"
cp -R "$T/game" "$T/home/Games/Demo Quest"
# A dialog that cannot open its window ends at once with an error, as zenity does without a display.
printf '#!/bin/sh\necho "cannot open display" >&2\nexit 1\n' > "$T/bin/zenity"
chmod +x "$T/bin/zenity"
printf '{"root": "%s"}' "$T/root" > "$T/config/vessora-launcher/demo-quest.json"
PATH="$T/bin:$PATH" start_app "$DEMO_BIN"
wait_screen start 10
xdotool windowfocus --sync "$WID" 2>/dev/null || true
key() { xdotool key --clearmodifiers "$@"; sleep 0.4; }
key Tab Return           # Choose folder…
shot
# The list's dark panel under the rows, and the focus ring on the first place.
[ "$(pixel 40 490)" = "$OUTPANEL" ] && [ "$(pixel 41 193)" = FFFFFF ] || fail "no folder screen with its focus on Home"
# The focus starts on the first place, Home; its folder "Games", then "Demo Quest" (the
# first row: A before O) are entered with Enter.
key Return
key Return
shot
has_colour 44 176 812 34 4CC38A || fail "the game's folder is not marked in Games"
key Return               # into Demo Quest
# Its one folder (data), Cancel, Up, then Choose this folder.
key Tab Tab Tab Return
wait_screen start 5
game=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1])).get("game", ""))' \
  "$T/config/vessora-launcher/demo-quest.json")
[ "$game" = "$T/home/Games/Demo Quest" ] || fail "the state holds \"$game\", not the chosen folder"
