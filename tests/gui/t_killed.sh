# The terminal build killed for good (kill -9) while it unpacks a large archive, then run
# again: the second build succeeds and leaves nothing half done: no staging folder, no
# temporary name, no download of the killed run in the cache or the temporary folder,
# every file of the port whole.
. "$(dirname "$0")/lib.sh"
setup_env
# The demo port with 60 MB of files that do not compress: an unpack that takes a while.
big="$T/bigport"
cp -R "$TOP/demo/port" "$big"
python3 - "$big/data" <<'PY'
import os, sys
os.makedirs(sys.argv[1])
for i in range(1500):
    with open(os.path.join(sys.argv[1], "blob%04d.bin" % i), "wb") as f:
        f.write(os.urandom(40000))
PY
python3 "$TOP/demo/server.py" --seconds 900 --port-dir "$big" > "$T/port2" &
_pids+=($!)
for _ in $(seq 100); do [ -s "$T/port2" ] && break; sleep 0.05; done
PORT=$(head -n 1 "$T/port2")
[ -n "$PORT" ] || fail "the server of the large port did not start"
cache="$T/cache/vessora/archives"
build="$T/root/demo-quest"
stage="$build/.vessora-unpack"
# exec: the installer itself, not a shell around it, is the process that is killed.
build_now() {
  exec env -u DISPLAY -u WAYLAND_DISPLAY HOME="$T/home" XDG_CONFIG_HOME="$T/config" XDG_CACHE_HOME="$T/cache" \
    TMPDIR="$T/tmp" VESSORA_ARCHIVE_BASE="http://127.0.0.1:$PORT" VESSORA_API_BASE="http://127.0.0.1:$PORT" \
    "$DEMO_BIN" -build
}
build_now > "$T/first.out" 2>&1 &
app=$!
_pids+=($app)
for _ in $(seq 6000); do
  [ -n "$(ls -A "$stage" 2>/dev/null)" ] && break
  sleep 0.01
done
[ -n "$(ls -A "$stage" 2>/dev/null)" ] || fail "the unpack was never seen under way: $(tail -n 3 "$T/first.out")"
kill -KILL "$app"
wait "$app" 2>/dev/null
# Killed in the middle: its staging folder and its download are still there.
[ -d "$stage" ] || fail "the kill came after the unpack"
ls "$cache" | grep -q '^part-' || fail "the killed run left no download behind: $(ls "$cache")"

(build_now) > "$T/second.out" 2>&1 || fail "the build after the kill failed: $(tail -n 5 "$T/second.out")"
grep -q "^From 127.0.0.1:$PORT" "$T/second.out" || fail "the second build did not download the port again"
left=$(find "$T/root" \( -name '.vessora-unpack' -o -name '*.new' -o -name 'part-*' -o -name 'vessora-*.zip' \) -print)
[ -z "$left" ] || fail "left behind in the build root: $left"
strays=$(ls "$cache" | grep -vE '^[0-9a-f]{32}\.zip$' || true)
[ -z "$strays" ] || fail "left in the cache: $strays"
[ "$(ls "$cache" | wc -l)" -eq 1 ] || fail "the cache does not hold the port's archive: $(ls "$cache")"
ls "$T/tmp" | grep -q '^vessora-' && fail "left in the temporary folder: $(ls "$T/tmp")"
(cd "$big" && find . -type f) | while read -r f; do
  cmp -s "$big/$f" "$build/$f" || { echo "FAIL: $f is not whole" >&2; exit 1; }
done || exit 1
# Each file with the size and time it was placed with.
grep -qE '^f 40000 [0-9]+ data/blob1499\.bin$' "$build/.vessora-files" || fail "the file list does not name the last file"
