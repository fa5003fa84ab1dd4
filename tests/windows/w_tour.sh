# The tour under Wine against the Linux tour: the same faces and the same cairo put every
# text in the same place. Scenes that show this machine's folders or the Windows note are
# compared outside those rows only.
. "$(dirname "$0")/wlib.sh"
wine_env
"$WINE" "$WIN_BIN" -shots 'C:\shots' > "$T/wine.out" 2>&1 || fail "the tour ended badly under Wine: $(cat "$T/wine.out")"
env -u DISPLAY "$LINUX_BIN" -shots "$T/linux" > "$T/linux.out" 2>&1 || fail "the Linux tour ended badly"
win="$WINEPREFIX/drive_c/shots"
[ "$(ls "$win" | sort)" = "$(ls "$T/linux" | sort)" ] || fail "the tours differ in their scenes: $(ls "$win")"
# differing N FILE [crop]: pixels that differ by more than a rounding
differing() {
  local a="$win/$1" b="$T/linux/$1"
  if [ -n "${2:-}" ]; then
    convert "$a" -crop "$2" +repage "$T/a.png"
    convert "$b" -crop "$2" +repage "$T/b.png"
    a="$T/a.png" b="$T/b.png"
  fi
  compare -metric AE -fuzz 3% "$a" "$b" null: 2>&1 | cut -d' ' -f1
}
# The regions each picture lists are the same on both systems.
for n in $(ls "$T/linux" | grep '\.json$'); do
  cmp -s "$T/linux/$n" "$win/$n" || fail "$n: the regions differ from the Linux tour's: $(diff "$T/linux/$n" "$win/$n" | head -n 6)"
done
for n in $(ls "$T/linux" | grep '\.png$'); do
  case $n in
    # work, details, fail, download progress, copied report: nothing of this machine
    screen-2.png|screen-3.png|screen-5.png|screen-6.png|screen-7.png) crops=("") ;;
    # folders (and the Windows note) stand between the cards' titles and the bottom
    *) crops=("900x140+0+0" "900x100+0+470") ;;
  esac
  for c in "${crops[@]}"; do
    d=$(differing "$n" "$c")
    [ "$d" -le 40 ] 2>/dev/null || fail "$n${c:+ ($c)}: $d pixels differ from the Linux tour"
  done
done
