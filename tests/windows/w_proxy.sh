# The Windows installer behind the proxy of the user's Internet settings: with no proxy
# in the environment, the archives and the release check go through a local logging
# proxy that only the registry names.
# Wine 8's winhttp does not read the ProxyEnable and ProxyServer values (with only them,
# WinHttpGetIEProxyConfigForCurrentUser reports no proxy and automatic detection); it
# reads the binary DefaultConnectionSettings value that Windows' Internet Options write
# beside them. Both are set, as Windows keeps them.
. "$(dirname "$0")/wlib.sh"
wine_env
unset http_proxy https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
python3 "$TOP/tests/proxy.py" "$T/proxy.log" > "$T/proxyport" &
_pids+=($!)
for _ in $(seq 100); do [ -s "$T/proxyport" ] && break; sleep 0.05; done
via=$(head -n 1 "$T/proxyport")
[ -n "$via" ] || fail "the proxy did not start"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings'
"$WINE" reg add "$key" /v ProxyEnable /t REG_DWORD /d 1 /f >/dev/null 2>&1 || fail "reg add failed"
"$WINE" reg add "$key" /v ProxyServer /t REG_SZ /d "127.0.0.1:$via" /f >/dev/null 2>&1 || fail "reg add failed"
# version 0x46, a counter, flags 3 (direct, and a proxy), the proxy, no exceptions, no script
blob=$(python3 -c 'import struct,sys; p=sys.argv[1].encode(); print((struct.pack("<IIII",0x46,1,3,len(p))+p+struct.pack("<II",0,0)+bytes(32)).hex())' "127.0.0.1:$via")
"$WINE" reg add "$key\\Connections" /v DefaultConnectionSettings /t REG_BINARY /d "$blob" /f >/dev/null 2>&1 ||
  fail "reg add failed"

r=$(cdrive 'C:\Build')
mkdir -p "$r" "$APPDATA_UNIX/vessora-launcher"
mkdir -p "$(cdrive 'C:\Games')"
cp -R "$TOP/demo/game" "$(cdrive 'C:\Games\Demo Quest')"
printf '{"root": "C:\\\\Build", "game": "C:\\\\Games\\\\Demo Quest"}' > "$APPDATA_UNIX/vessora-launcher/demo-quest.json"
start_wine_app "$WIN_DEMO_BIN" -build
log=""
for _ in $(seq 240); do
  log=$(ls -t "$r"/logs/demo-quest-*.log 2>/dev/null | head -n 1)
  [ -n "$log" ] && grep -q '^== exit code ' "$log" && break
  sleep 0.5
done
[ -n "$log" ] || fail "no build log"
grep -q '^== exit code 0 ' "$log" || fail "the build did not end well: $(tail -n 3 "$log")"
base="http://127.0.0.1:$PORT"
for want in "$base/vessora-demo/demo-quest/archive/d3e0d3e0d3e0d3e0d3e0d3e0d3e0d3e0d3e0d3e0.zip" \
  "$base/vessora-demo/demo-toolkit/archive/v1.0.zip" "$base/repos/vessora-demo/demo-quest/releases"; do
  grep -qF "$want" "$T/proxy.log" || fail "not through the proxy: $want (its log: $(cat "$T/proxy.log"))"
done
kill "$APP" 2>/dev/null
WINEPREFIX="$WINEPREFIX" wineserver -w 2>/dev/null || true
