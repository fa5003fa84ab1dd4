# Helpers shared by demo setups: sourced by setup.sh.
step() {
  # a coloured step line, as real setups print them
  printf '\033[1;36m[%s/%s]\033[0m %s\n' "$1" "$2" "$3"
}
progress() {
  # redraws one line in place with carriage returns
  i=0
  while [ "$i" -le 100 ]; do
    printf '\r  %s %3d%%' "$1" "$i"
    i=$((i + 20))
    nap "$2"
  done
  printf '\r\n'
}
nap() {
  # fractions of a second; longer when the demo runs slowly for tests
  if [ -n "${VESSORA_DEMO_SLOW:-}" ]; then sleep "$(awk "BEGIN{print $1*6}")"; else sleep "$1"; fi
}
