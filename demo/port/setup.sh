#!/bin/sh
# Setup of the demo port: copies the game, compiles the port, writes the launcher.
# usage: sh setup.sh GAME_FOLDER CHOICES
# Test switches (environment): VESSORA_DEMO_FAIL_AT=n stops at step n;
# VESSORA_DEMO_SLOW=1 makes every step take several times longer.
set -u
game="${1:-}"
choices="${2:-}"
total=6
. ../demo-toolkit/toolkit.sh || { echo "Setup stopped: the demo toolkit is missing next to the build folder."; exit 1; }
mkdir -p .done
if [ -n "${VESSORA_DEMO_SLOW:-}" ]; then
  # A long-lived helper that ignores hangups and TERM, as build servers do: only a
  # kill of the whole tree ends it before its time. A normal end takes it along.
  (trap '' HUP TERM INT; i=0; while [ "$i" -lt 240 ]; do sleep 0.5; i=$((i + 1)); done) &
  helper=$!
  trap 'kill -KILL "$helper" 2>/dev/null' EXIT
fi

done_before() {
  if [ -f ".done/$1" ]; then echo "  Already done (skipping)."; return 0; fi
  return 1
}
check_fail() {
  if [ "${VESSORA_DEMO_FAIL_AT:-0}" = "$1" ]; then
    echo "  Something went wrong on purpose."
    echo "Setup stopped: the demo stopped at step $1 on purpose. Unset VESSORA_DEMO_FAIL_AT and build again."
    exit 1
  fi
}

step 1 $total "Checking the tools"
check_fail 1
if command -v cc >/dev/null 2>&1; then echo "  C compiler: $(command -v cc)"; else echo "  No C compiler: the port will be a script."; fi
nap 1.5

step 2 $total "Copying your copy of Demo Quest into game"
check_fail 2
if ! done_before copy; then
  [ -f "$game/demoquest.exe" ] || [ -f "$game/DEMOQUEST.EXE" ] || [ -f "$game/bin/demoquest.exe" ] || {
    echo "Setup stopped: the game folder $game has no demoquest.exe."; exit 1; }
  # The game folder may be this build folder's own copy (the original is gone): it is
  # then in place already, and it is the user's only copy, never to be touched.
  if [ -d game ] && [ "$(cd "$game" && pwd -P)" = "$(cd game && pwd -P)" ]; then
    echo "  The game is already in place: $game"
  else
    # Copied beside, then swapped in: a copy that breaks off leaves the old one whole.
    rm -rf game.new && mkdir -p game.new && cp -R "$game"/. game.new/ || {
      rm -rf game.new; echo "Setup stopped: the game could not be copied from $game."; exit 1; }
    rm -rf game && mv game.new game
  fi
  touch .done/copy
  progress "copying" 0.3
fi

step 3 $total "Reading the level data"
check_fail 3
if ! done_before data; then
  progress "reading" 0.3
  touch .done/data
fi

step 4 $total "Compiling the port"
check_fail 4
if ! done_before compile; then
  mkdir -p bin
  if command -v cc >/dev/null 2>&1; then
    cc -O2 -o bin/demoquest src/demoquest.c || { echo "Setup stopped: the compiler could not build the port."; exit 1; }
  else
    printf '#!/bin/sh\nprintf "Demo Quest, script build: %%s\\n" "$(head -n 1 "${1:-game/data/level1.pak}")"\n' > bin/demoquest
    chmod +x bin/demoquest
  fi
  progress "linking" 0.4
  touch .done/compile
fi

step 5 $total "Building the extras you picked"
check_fail 5
echo "  Extras: ${choices:-none}"
printf '%s\n' "$choices" > extras.txt
nap 1.5

step 6 $total "Writing the launcher"
check_fail 6
cat > "Demo Quest (vessora).sh" <<'LAUNCH'
#!/bin/sh
cd "$(dirname "$0")" || exit 1
./bin/demoquest game/data/level1.pak >> played.txt
mkdir -p saves && ./bin/demoquest game/data/level1.pak >> saves/slot1.sav
LAUNCH
chmod +x "Demo Quest (vessora).sh"
nap 1.5
echo "Done. Press Play."
exit 0
