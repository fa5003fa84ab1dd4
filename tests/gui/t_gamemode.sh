# Game Mode (the Steam Deck's gamescope) by its environment: the window fills the screen,
# the picture scaled to it, with the focus ring on the first button from the start.
. "$(dirname "$0")/lib.sh"
setup_env
SteamDeck=1 start_app "$DEMO_BIN"
wait_screen_fs() {
  for _ in $(seq 40); do
    read -r w h < <(xdotool getwindowgeometry --shell "$WID" | awk -F= '/WIDTH|HEIGHT/{printf "%s ", $2}')
    [ "$w" = 1600 ] && [ "$h" = 1000 ] && return 0
    sleep 0.25
  done
  fail "the window is ${w}x$h, not the screen's 1600x1000"
}
wait_screen_fs
sleep 0.5
shot
# The design's 900 x 580 scaled by min(1600/900, 1000/580) and centred.
k=$(awk 'BEGIN{a=1600/900; b=1000/580; printf "%.6f", (a<b?a:b)}')
at() { awk -v k="$k" -v x="$1" -v y="$2" 'BEGIN{printf "%d %d", (1600-900*k)/2 + x*k, (1000-580*k)/2 + y*k}'; }
px() {
  read -r x y < <(at "$1" "$2")
  convert "$T/shot.png" -crop "1x1+$x+$y" -depth 8 txt:- 2>/dev/null | tail -n 1 | grep -o '#[0-9A-Fa-f]\{6\}' | tr -d '#' | tr a-f A-F
}
[ "$(px 450 130)" = "$PANEL" ] || fail "no start screen scaled into the middle: $(px 450 130)"
# The ring around Choose folder… (674, 162, 170 x 40), 3 units out, 2 wide.
[ "$(px 671 182)" = FFFFFF ] || fail "no focus ring on the first button: $(px 671 182)"
[ "$(px 450 575)" != "" ] || fail "no picture at the bottom"
