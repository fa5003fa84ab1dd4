#!/usr/bin/env bash
# The installer with the offline demo port: a local server stands in for the web,
# and everything it writes stays under build/demo/.
# With a display it opens the window; without one it builds under Xvfb, saves the
# final screen as build/demo/final.png and exits 0 when the build succeeded.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"
. scripts/deps.sh
ensure_packages "${BUILD_PACKAGES[@]}" python3 xvfb xauth imagemagick

demo="$top/build/demo"
bin="$top/build/demo-installer"
cmake -S . -B "$bin" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESSORA_TESTS=OFF \
  -DVESSORA_MANIFEST="$top/demo/launcher.json" -DVESSORA_VERSION=v0.9.0 \
  -DVESSORA_COMMIT=d3e0d3e0d3e0d3e0d3e0d3e0d3e0d3e0d3e0d3e0 >/dev/null
cmake --build "$bin" --target vessora-installer

mkdir -p "$demo/home" "$demo/config/vessora-launcher" "$demo/root"
state="$demo/config/vessora-launcher/demo-quest.json"
if [ ! -f "$state" ]; then
  printf '{\n  "root": "%s",\n  "game": "%s",\n  "built": "",\n  "picked": null\n}' "$demo/root" "$top/demo/game" > "$state"
fi

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT

portfile=$(mktemp)
python3 demo/server.py --seconds 3600 > "$portfile" &
pids+=($!)
for _ in $(seq 50); do [ -s "$portfile" ] && break; sleep 0.1; done
port=$(head -n 1 "$portfile")
rm -f "$portfile"
[ -n "$port" ] || { echo "the demo server did not start" >&2; exit 1; }

export VESSORA_ARCHIVE_BASE="http://127.0.0.1:$port" VESSORA_API_BASE="http://127.0.0.1:$port"
# The demo's archives keep one commit while demo/ changes: its cache lasts one run.
rm -rf "$demo/cache"
export XDG_CONFIG_HOME="$demo/config" HOME="$demo/home" XDG_CACHE_HOME="$demo/cache"
echo "Demo server on port $port; files under $demo"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  "$bin/vessora-installer" "$@"
  exit $?
fi

# No display: build under Xvfb and keep a picture of how it ended.
num=$((90 + RANDOM % 400))
while [ -e "/tmp/.X$num-lock" ]; do num=$((num + 1)); done
Xvfb ":$num" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=":$num"
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; [ -e "/tmp/.X11-unix/X$num" ] && break; sleep 0.1; done
start=$(date +%s)
"$bin/vessora-installer" -build "$@" &
app=$!
pids+=($app)
log=""
for _ in $(seq 600); do
  log=$(ls -t "$demo/root/logs/"*.log 2>/dev/null | head -n 1 || true)
  if [ -n "$log" ] && [ "$(stat -c %Y "$log")" -ge "$start" ] && grep -q '^== exit code' "$log"; then break; fi
  kill -0 "$app" 2>/dev/null || break
  sleep 0.5
done
sleep 1.5  # the screen changes on the next tick; let a few frames show it
import -display ":$num" -window root -crop 900x580+190+110 +repage "$demo/final.png" 2>/dev/null ||
  import -display ":$num" -window root "$demo/final.png"
kill -TERM "$app" 2>/dev/null || true
wait "$app" 2>/dev/null || true
if [ -z "$log" ]; then echo "No build log was written." >&2; exit 1; fi
echo "--- last lines of $log"
tail -n 12 "$log"
echo "--- final screen: $demo/final.png"
grep -q '^== exit code 0 ' "$log" && ls "$demo/root/demo-quest/"*"(vessora).sh" >/dev/null 2>&1
