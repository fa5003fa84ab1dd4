# "Add to Steam" on the done screen: a fake Steam with an account that already lists a
# shortcut; python3-vdf reads the result; pressed again or while Steam runs, no byte changes.
. "$(dirname "$0")/lib.sh"
setup_env
build="$T/root/demo-quest"
mkdir -p "$build/art" "$T/home/.local/share/Steam/userdata/77/config"
printf '#!/bin/sh\n' > "$build/Demo Quest (vessora).sh"
chmod +x "$build/Demo Quest (vessora).sh"
cp "$TOP/demo/port/art/grid.png" "$TOP/demo/port/art/icon.png" "$build/art/"
list="$T/home/.local/share/Steam/userdata/77/config/shortcuts.vdf"
/usr/bin/python3 "$TOP/tests/steam_vdf.py" seed "$list" "$build/Demo Quest (vessora).sh"
cp "$list" "$T/seeded.vdf"
start_app "$DEMO_BIN"
wait_screen done 10
click 739 271            # Add to Steam, under the desktop's button
ids=$(/usr/bin/python3 "$TOP/tests/steam_vdf.py" check "$list" "$T/seeded.vdf" \
  "Demo Quest=$build/Demo Quest (vessora).sh") || fail "python3-vdf: $ids"
grid="$T/home/.local/share/Steam/userdata/77/config/grid"
cmp -s "$grid/${ids}p.png" "$build/art/grid.png" || fail "no grid picture for $ids: $(ls "$grid" 2>&1)"
cmp -s "$grid/${ids}.png" "$build/art/icon.png" || fail "no icon for $ids"
cp "$list" "$T/added.vdf"
click 739 271
cmp -s "$list" "$T/added.vdf" || fail "pressing again changed the list"
cp /bin/sleep "$T/steam"   # a process named as Steam's program is
"$T/steam" 600 &
_pids+=($!)
echo "$!" > "$T/home/.steam.pid.tmp"
mkdir -p "$T/home/.steam" && mv "$T/home/.steam.pid.tmp" "$T/home/.steam/steam.pid"  # Steam "runs"
rm "$list"
click 739 271
[ ! -e "$list" ] || fail "written while Steam runs"
