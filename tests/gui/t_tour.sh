# The tour of a port with choices: screens 0 to 5 as they always were, the choices in
# screen-6.png, the later scenes after them, "Your saves…" and then high contrast last.
. "$(dirname "$0")/lib.sh"
setup_env
env -u DISPLAY -u WAYLAND_DISPLAY HOME="$T/home" XDG_CONFIG_HOME="$T/config" TMPDIR="$T/tmp" \
  "$DEMO_BIN" -shots "$T/shots" > "$T/tour.out" 2>&1 || fail "the tour ended badly: $(cat "$T/tour.out")"
want=$(for i in $(seq 0 14); do echo "screen-$i.png"; echo "screen-$i.json"; done | sort)
[ "$(ls "$T/shots" | sort)" = "$want" ] || fail "the tour wrote: $(ls "$T/shots" | tr '\n' ' ')"
for n in 0:start 2:work 4:done 5:fail 6:choose 7:work; do
  cp "$T/shots/screen-${n%%:*}.png" "$T/shot.png"
  got=$(screen_in_shot)
  [ "$got" = "${n#*:}" ] || fail "screen-${n%%:*}.png shows the $got screen, not the ${n#*:} screen"
done
# The last scene: the start screen in high contrast, black with the highlight's rule under the header.
cp "$T/shots/screen-14.png" "$T/shot.png"
[ "$(pixel 450 420)" = 000000 ] && [ "$(pixel 450 93)" = 1AEBFF ] ||
  fail "screen-14.png is not in high contrast: $(pixel 450 420) $(pixel 450 93)"
cmp -s "$T/shots/screen-14.json" "$T/shots/screen-0.json" || fail "screen-14.png has other regions than the start screen"
