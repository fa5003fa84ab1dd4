#!/usr/bin/env bash
# The release end to end: scripts/release.sh refuses broken manifests before building;
# --check-only checks arguments, manifest, keys and the pin and builds nothing; a library
# build names each library with its time; on the demo manifest it writes both executables
# and SHA256SUMS, signs the Windows one with a throw-away certificate and gives it a
# version resource, signs SHA256SUMS with a throw-away minisign key and embeds the pin of
# the port's archive (--pin-port); the portable Linux one needs only the C library and
# runs in minimal Debian 12 and 13 roots that hold none of its libraries: the tour, a
# whole terminal build against the demo server, and HTTPS through the root's own trust
# store (and a Fedora-style one), never without it.
# usage: tests/release/run.sh    (as root: the roots are entered with chroot)
set -uo pipefail
TOP=$(cd "$(dirname "$0")/../.." && pwd)
cd "$TOP"
. scripts/deps.sh
ensure_packages "${BUILD_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}" "${RELEASE_PACKAGES[@]}" mmdebstrap openssl \
  python3-pefile util-linux
[ "$(id -u)" -eq 0 ] || { echo "FAIL: tests/release/run.sh enters Debian roots with chroot and needs root" >&2; exit 1; }

T=$(mktemp -d "${TMPDIR:-/tmp}/vessora-release-XXXXXX")
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  rm -rf "$T" "/tmp/vessora-tour-$$"
}
trap cleanup EXIT
status=0
fail() { echo "FAIL: $*" >&2; status=1; }
t0=$(date +%s)
lap() { echo "-- $1: $(( $(date +%s) - t0 )) s so far" >&2; }
# A state that names the demo game and a build root, in the folder DIR of the root ROOT
# (empty: this machine).
new_home() {
  local r=$1 d=$2
  mkdir -p "$r$d/home" "$r$d/config/vessora-launcher" "$r$d/tmp" "$r$d/root"
  cp -R demo/game "$r$d/game"
  printf '{"root": "%s", "game": "%s"}' "$d/root" "$d/game" >"$r$d/config/vessora-launcher/demo-quest.json"
}

# 1. A manifest that cannot build stops the release before anything is compiled.
python3 - "$T" <<'EOF'
import json, sys
m = json.load(open("demo/launcher.json"))
t = sys.argv[1]
open(t + "/syntax.json", "w").write('{"title": "Demo Quest",\n "repo": }')
del m["play"]
json.dump(m, open(t + "/noplay.json", "w"))
m["play"] = "x"
m["repo"] = "demo-quest"
json.dump(m, open(t + "/badrepo.json", "w"))
EOF
while IFS='|' read -r file want; do
  rm -rf "$T/refused"
  out=$(scripts/release.sh --manifest "$T/$file" --version v0.9.1 --commit "$(printf '1%.0s' {1..40})" \
    --out "$T/refused" 2>&1)
  code=$?
  [ $code -eq 1 ] || fail "$file: the release ended with $code, not 1"
  grep -qF "$want" <<<"$out" || fail "$file: no \"$want\" in: $out"
  grep -qF "nothing was built" <<<"$out" || fail "$file: no word that nothing was built"
  [ -z "$(ls -A "$T/refused" 2>/dev/null)" ] || fail "$file: files written for a refused manifest"
done <<'EOF'
syntax.json|syntax error
noplay.json|`play` is missing
badrepo.json|`repo` must be "owner/name"
EOF
lap "refused manifests"

# The demo server stands in for the port's host: --pin-port takes the archive from it.
python3 demo/server.py --seconds 1800 >"$T/port" &
pids+=($!)
for _ in $(seq 100); do [ -s "$T/port" ] && break; sleep 0.05; done
port=$(head -n 1 "$T/port")
[ -n "$port" ] || { echo "FAIL: the demo server did not start" >&2; exit 1; }
export VESSORA_ARCHIVE_BASE=http://127.0.0.1:$port
commit=0123456789abcdef0123456789abcdef01234567
curl -fsS -o "$T/port.zip" "$VESSORA_ARCHIVE_BASE/vessora-demo/demo-quest/archive/$commit.zip" ||
  { echo "FAIL: no archive from the demo server" >&2; exit 1; }
pin=$(build-release/host/vessora-port hash "$T/port.zip")
[[ $pin =~ ^[0-9a-f]{64}$ ]] || { echo "FAIL: vessora-port hash printed \"$pin\"" >&2; exit 1; }

# 2. --check-only: the same checks, then 0 or 1, and nothing built or written. Throw-away
# minisign keys: one without a password, one with.
minisign -G -W -p "$T/open.pub" -s "$T/open.key" >/dev/null
head -c 18 /dev/urandom | base64 >"$T/mini.pass"
{ cat "$T/mini.pass"; cat "$T/mini.pass"; } | minisign -G -p "$T/mini.pub" -s "$T/mini.key" >/dev/null 2>&1
echo "not the password" >"$T/wrong.pass"
python3 - "$T" "$pin" <<'EOF'
import json, sys
t, pin = sys.argv[1], sys.argv[2]
m = json.load(open("demo/launcher.json"))
for name, value in [("pinned", pin.upper()), ("mispinned", "0" * 64)]:
    json.dump(dict(m, sha256=value), open(t + "/" + name + ".json", "w"))
json.dump(dict(m, repo="vessora-demo/elsewhere"), open(t + "/elsewhere.json", "w"))
EOF
# The installers a release would build, as they are now: --check-only must leave them so.
built() { stat -c '%n %Y' build-release-windows/vessora-installer.exe build-release/linux/vessora-installer 2>/dev/null; }
before=$(built)
good=demo/launcher.json
while IFS='|' read -r want_code want args; do
  read -r -a argv <<<"$args"
  rm -rf "$T/checked"
  out=$(scripts/release.sh --check-only "${argv[@]}" --out "$T/checked" 2>&1)
  code=$?
  [ $code -eq "$want_code" ] || fail "--check-only $args: ended with $code, not $want_code: $(tail -n 3 <<<"$out")"
  grep -qF -- "$want" <<<"$out" || fail "--check-only $args: no \"$want\" in: $out"
  [ ! -e "$T/checked" ] || fail "--check-only $args: made the output folder"
  grep -qE '^== (Windows|Linux)' <<<"$out" && fail "--check-only $args: went on to build: $out"
done <<EOF
0|nothing was built|--manifest $good
0|nothing was built|--manifest $good --version v1.4.0 --commit $commit --pin-port --minisign-key $T/open.key
1|\`play\` is missing|--manifest $T/noplay.json
1|the version must look like v1.4.0|--manifest $good --version 1.4
1|the commit must be 40 hex digits|--manifest $good --commit abc
1|give --commit|--manifest $good --pin-port
0|pin $pin|--manifest $good --pin-port --commit $commit
0|nothing was built|--manifest $T/pinned.json --pin-port --commit $commit
1|but the archive of vessora-demo/demo-quest at $commit is $pin|--manifest $T/mispinned.json --pin-port --commit $commit
1|no archive of vessora-demo/elsewhere|--manifest $T/elsewhere.json --pin-port --commit $commit
0|public key: $(tail -n 1 "$T/open.pub")|--manifest $good --minisign-key $T/open.key
0|public key: $(tail -n 1 "$T/mini.pub")|--manifest $good --minisign-key $T/mini.key --minisign-pass $T/mini.pass
1|has a password: give it in a file with --minisign-pass FILE|--manifest $good --minisign-key $T/mini.key
1|cannot sign with the password in $T/wrong.pass|--manifest $good --minisign-key $T/mini.key --minisign-pass $T/wrong.pass
1|--minisign-pass goes with --minisign-key|--manifest $good --minisign-pass $T/mini.pass
EOF
# Paths are taken from where the release is started, not from the checkout.
out=$(cd "$T" && "$TOP/scripts/release.sh" --check-only --manifest noplay.json --out checked 2>&1)
grep -qF '`play` is missing' <<<"$out" || fail "--check-only from another folder: $out"
[ "$(built)" = "$before" ] || fail "--check-only touched the installers: $before / $(built)"
lap "--check-only"

# 3. The lines a library build prints, from outside the recipes (their hashes name the
# caches): a stand-in deps script marks its libraries done as parts.sh does; each gets a
# line as it starts and one with its time (each takes a second at least), a failure passes its code on and leaves the
# folder incomplete. The real scripts' order lines must name their build functions, or
# the libraries would build without a word.
mkdir -p "$T/libs/scripts"
cat >"$T/libs/scripts/stand-deps.sh" <<'EOF'
#!/usr/bin/env bash
order=(one two three)
for lib in "${order[@]}"; do
  sleep 1
  [ "$lib" = "${STAND_FAIL:-}" ] && { echo "$lib broke" >&2; exit 3; }
  touch "$1/.built-$lib"
done
echo "== done: $1" >&2
EOF
chmod +x "$T/libs/scripts/stand-deps.sh"
for stop in "" two; do
  out=$(cd "$T/libs" && . "$TOP/scripts/libraries.sh" && STAND_FAIL=$stop build_libraries stand "$T/libs/p-$stop" 2>&1)
  code=$?
  if [ -z "$stop" ]; then
    [ $code -eq 0 ] && [ -e "$T/libs/p-/.complete" ] || fail "library lines: a good build ended with $code, complete: $(ls -A "$T/libs/p-")"
    want=("one \(1/3\)…" "one: [1-9][0-9]* s" "two \(2/3\)…" "two: [1-9][0-9]* s" "three \(3/3\)…" "three: [1-9][0-9]* s"
      "^   done: ")
  else
    [ $code -eq 3 ] && [ ! -e "$T/libs/p-two/.complete" ] || fail "library lines: a failed build ended with $code or was marked complete"
    want=("one: [1-9][0-9]* s" "two \(2/3\)…" "^   two broke")
    grep -qE "two: [0-9]+ s|three" <<<"$out" && fail "library lines: after a failure: $out"
  fi
  for w in "${want[@]}"; do grep -qE -- "$w" <<<"$out" || fail "library lines: no /$w/ in: $out"; done
done
for kind in windows linux; do
  read -r -a libs <<<"$(sed -n 's/^order=(\(.*\))$/\1/p' "scripts/$kind-deps.sh")"
  [ ${#libs[@]} -ge 5 ] || fail "scripts/$kind-deps.sh: its order line names ${#libs[@]} libraries"
  for l in "${libs[@]}"; do
    grep -q "^build_${l//[^a-z0-9]/_}() {" "scripts/$kind-deps.sh" || fail "scripts/$kind-deps.sh: $l is in order but has no build function"
  done
done
lap "library lines"

# 4. The release itself, signed, its sums signed, the port pinned. The title and company
# test the resource's quoting and UTF-8.
python3 - "$T" <<'EOF'
import json, sys
m = json.load(open("demo/launcher.json"))
m["title"] = 'Demo Quest "Größe"'
m["company"] = "Vessora Demo & Söhne"
json.dump(m, open(sys.argv[1] + "/launcher.json", "w"), ensure_ascii=False)
EOF
# As the port authors' guide makes a throw-away code signing certificate.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Vessora test signer" -keyout "$T/sign.key" \
  -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" -out "$T/sign.crt" 2>/dev/null
head -c 18 /dev/urandom | base64 >"$T/sign.pass"
openssl pkcs12 -export -inkey "$T/sign.key" -in "$T/sign.crt" -out "$T/sign.pfx" -passout "file:$T/sign.pass"
author=$(sha256sum "$T/launcher.json")
rel_start=$(date +%s)
scripts/release.sh --manifest "$T/launcher.json" --version v0.9.1 --commit "$commit" --sign "$T/sign.pfx" \
  --sign-pass "$T/sign.pass" --minisign-key "$T/mini.key" --minisign-pass "$T/mini.pass" --pin-port \
  --out "$T/dist" >"$T/table" 2>"$T/release.log"
code=$?
echo "-- release.sh took $(( $(date +%s) - rel_start )) s" >&2
if [ $code -ne 0 ]; then
  tail -n 30 "$T/release.log" >&2
  echo "FAIL: release.sh ended with $code" >&2
  exit 1
fi
cat "$T/table"
exe=$T/dist/demo-quest-installer-v0.9.1-windows-x64.exe
elf=$T/dist/demo-quest-installer-v0.9.1-linux-x86_64
[ "$(ls "$T/dist" | sort | tr '\n' ' ')" = "SHA256SUMS SHA256SUMS.minisig $(basename "$elf") $(basename "$exe") " ] ||
  fail "dist/ holds: $(ls "$T/dist" | tr '\n' ' ')"
[ -x "$elf" ] || fail "the Linux executable has no run bit"
(cd "$T/dist" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match the files"
[ "$(wc -l <"$T/dist/SHA256SUMS")" -eq 2 ] || fail "SHA256SUMS does not name exactly the two executables"
for f in "$exe" "$elf"; do
  sum=$(sha256sum "$f" | cut -d' ' -f1)
  grep -qE "^$(basename "$f") +$(stat -c %s "$f") +$sum\$" "$T/table" || fail "the table has no right line for $(basename "$f")"
  size=$(stat -c %s "$f")
  echo "-- $(basename "$f"): $size bytes" >&2
  # The size players download: a change that grows a file past its bound is a change to look
  # at. The portable Linux file carries its own libraries (the screen-reader bridge and the
  # update's signature check among them) and passed 8 MiB with them: 8.5 MB when its bound
  # moved to 9 MiB; the Windows file stays within 8 MiB.
  limit=$((8 * 1024 * 1024)); [ "$f" = "$elf" ] && limit=$((9 * 1024 * 1024))
  [ "$size" -le "$limit" ] || fail "$(basename "$f") is $size bytes, over $((limit / 1024 / 1024)) MiB"
done
readelf -S "$elf" | grep -q '\.symtab' && fail "the Linux executable is not stripped"

# Only the C library family and the loader; no glibc newer than 2.34.
libs=$(ldd "$elf" | awk '{print $1}' | sed 's|.*/||' | sort | tr '\n' ' ')
for l in $libs; do
  [[ $l =~ ^(linux-vdso\.so\.1|ld-linux-x86-64\.so\.2|libc\.so\.6|libm\.so\.6|libdl\.so\.2|libpthread\.so\.0|librt\.so\.1)$ ]] ||
    fail "the Linux executable needs $l"
done
floor=$(objdump -T "$elf" | grep -o 'GLIBC_[0-9.]*' | sort -uV | tail -n 1)
echo "-- the Linux executable needs: $libs; newest symbol version $floor" >&2
[ "$(printf '%s\nGLIBC_2.34\n' "$floor" | sort -V | tail -n 1)" = GLIBC_2.34 ] || fail "it needs $floor"

# The version resource, read back by an outside PE reader, and the signature.
/usr/bin/python3 - "$exe" "$(git log -1 --format=%ct)" <<'EOF' || fail "the version resource or the PE header is wrong"
import sys, pefile
pe = pefile.PE(sys.argv[1])
got = {}
for fi in getattr(pe, "FileInfo", []):
    for entry in fi:
        for table in getattr(entry, "StringTable", []):
            got.update({k.decode(): v.decode() for k, v in table.entries.items()})
want = {"ProductName": 'Demo Quest "Größe"', "FileDescription": 'Demo Quest "Größe" installer',
        "CompanyName": "Vessora Demo & Söhne", "FileVersion": "0.9.1", "ProductVersion": "0.9.1"}
bad = {k: got.get(k) for k in want if got.get(k) != want[k]}
ffi = pe.VS_FIXEDFILEINFO[0]
if (ffi.FileVersionMS, ffi.FileVersionLS) != (9, 1 << 16):
    bad["FILEVERSION"] = "%x.%x" % (ffi.FileVersionMS, ffi.FileVersionLS)
if bad:
    sys.exit("wrong or missing: %r (all: %r)" % (bad, got))
# The linker writes SOURCE_DATE_EPOCH, this checkout's commit time, or nothing; never the clock.
if pe.FILE_HEADER.TimeDateStamp not in (0, int(sys.argv[2])):
    sys.exit("the PE header has the time stamp %d" % pe.FILE_HEADER.TimeDateStamp)
EOF
osslsigncode verify -in "$exe" >"$T/verify" 2>&1
# The certificate is self-signed, so the chain is untrusted; the signer and the digest must hold.
current=$(sed -n 's/^Current message digest *: *//p' "$T/verify" | tr -d ' ')
calculated=$(sed -n 's/^Calculated message digest *: *//p' "$T/verify" | tr -d ' ')
grep -q "Subject: /CN=Vessora test signer" "$T/verify" && [ -n "$current" ] && [ "$current" = "$calculated" ] ||
  fail "osslsigncode finds no intact signature by the test certificate: $(head -n 20 "$T/verify")"
# With the certificate trusted, as the guide checks a signature, the whole check passes.
osslsigncode verify -CAfile "$T/sign.crt" -in "$exe" >"$T/verify-trusted" 2>&1 &&
  grep -q "^Signature verification: ok" "$T/verify-trusted" ||
  fail "osslsigncode verify -CAfile fails: $(grep -iE 'error|fail' "$T/verify-trusted" | head -n 5)"
grep -qF "$(cat "$T/sign.pass")" "$T/release.log" "$T/table" && fail "the signing password was printed"
grep -qF "$(cat "$T/mini.pass")" "$T/release.log" "$T/table" && fail "the minisign password was printed"

# SHA256SUMS.minisig: made by the key, for these bytes, and its trusted comment names the
# release and its files as SHA256SUMS lists them.
minisign -V -p "$T/mini.pub" -m "$T/dist/SHA256SUMS" >"$T/minisign.out" 2>&1 ||
  fail "SHA256SUMS.minisig does not verify: $(cat "$T/minisign.out")"
want="vessora-release v0.9.1 $(awk '{printf "%s ", $2}' "$T/dist/SHA256SUMS" | sed 's/ $//')"
got=$(sed -n 's/^Trusted comment: //p' "$T/minisign.out")
[ "$got" = "$want" ] || fail "the trusted comment is \"$got\", not \"$want\""
minisign -G -W -p "$T/other.pub" -s "$T/other.key" >/dev/null
minisign -V -p "$T/other.pub" -m "$T/dist/SHA256SUMS" >/dev/null 2>&1 && fail "another key's public key verifies SHA256SUMS.minisig"
cp "$T/dist/SHA256SUMS" "$T/altered" && echo "0000  extra" >>"$T/altered"
minisign -V -p "$T/mini.pub" -m "$T/altered" -x "$T/dist/SHA256SUMS.minisig" >/dev/null 2>&1 &&
  fail "SHA256SUMS.minisig verifies a changed list"

# --pin-port: both executables embed the author's manifest with the archive's pin added,
# and the author's file is as it was. The embedded files are deflated streams; the one that
# inflates to a manifest of this port is it.
[ "$(sha256sum "$T/launcher.json")" = "$author" ] || fail "release.sh changed the author's manifest"
for f in "$exe" "$elf"; do
  python3 - "$f" "$T/launcher.json" "$pin" <<'EOF' || fail "$(basename "$f") does not embed the pinned manifest"
import json, re, sys, zlib
data = memoryview(open(sys.argv[1], "rb").read())
want = dict(json.load(open(sys.argv[2], encoding="utf-8")), sha256=sys.argv[3])
found = []
for m in re.finditer(rb"\x78\xda", data):
    d = zlib.decompressobj()
    try:
        text = d.decompress(data[m.start():], 1 << 20)
        found.append(json.loads(text))
    except (zlib.error, ValueError):
        continue
found = [j for j in found if isinstance(j, dict) and j.get("repo") == want["repo"]]
if found != [want]:
    sys.exit("embedded: %r" % [j.get("sha256") for j in found])
EOF
done
# The pin is in force: an archive that differs by one line is refused before any of it is
# placed, and the setup never runs.
mkdir -p "$T/changed-port"
cp -R demo/port/. "$T/changed-port/"
echo "# changed" >>"$T/changed-port/setup.sh"
python3 demo/server.py --seconds 600 --port-dir "$T/changed-port" >"$T/changedport" &
pids+=($!)
for _ in $(seq 100); do [ -s "$T/changedport" ] && break; sleep 0.05; done
new_home "" "$T/changed"
env -u DISPLAY -u WAYLAND_DISPLAY HOME="$T/changed/home" XDG_CONFIG_HOME="$T/changed/config" \
  XDG_CACHE_HOME="$T/changed/cache" TMPDIR="$T/changed/tmp" VESSORA_ARCHIVE_BASE="http://127.0.0.1:$(head -n 1 "$T/changedport")" \
  VESSORA_API_BASE="http://127.0.0.1:$(head -n 1 "$T/changedport")" "$elf" -build </dev/null >"$T/changed/out" 2>&1
code=$?
[ $code -eq 1 ] || fail "a changed archive: the pinned installer ended with $code, not 1"
grep -qF "are not the ones this installer expects" "$T/changed/out" ||
  fail "a changed archive: no refusal in: $(tail -n 3 "$T/changed/out")"
grep -qF "[1/6]" "$T/changed/out" && fail "a changed archive: the setup ran"
lap "release and its checks"

# 5. The Linux executable in minimal Debian roots. in_root ROOT CMD... runs CMD there with a
# clean environment and its own /proc and pseudo terminals; the mounts end with it.
in_root() {
  local root=$1
  shift
  unshare --mount --pid --fork --propagation private sh -c '
    r=$1; shift
    mount -t proc proc "$r/proc" && mount -t devpts -o newinstance,ptmxmode=0666 devpts "$r/dev/pts" || exit 97
    { [ -e "$r/dev/ptmx" ] || touch "$r/dev/ptmx"; } && mount --bind "$r/dev/pts/ptmx" "$r/dev/ptmx" || exit 97
    exec chroot "$r" env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"
  ' sh "$root" "$@"
}
# build_in ROOT DIR BASE: a terminal build in the root; its output goes to ROOT/DIR/out.
build_in() {
  local r=$1 d=$2 base=$3
  in_root "$r" HOME="$d/home" XDG_CONFIG_HOME="$d/config" XDG_CACHE_HOME="$d/cache" TMPDIR="$d/tmp" VESSORA_ARCHIVE_BASE="$base" \
    VESSORA_API_BASE="$base" /opt/vessora-installer -build >"$r$d/out" 2>&1
}
built_ok() {
  local r=$1 d=$2 what=$3 want
  for want in "[6/6]" "Built. Start it with:" "Demo Quest (vessora)"; do
    grep -qF "$want" "$r$d/out" || { fail "$what: no \"$want\" in: $(tail -n 5 "$r$d/out")"; return; }
  done
  [ -x "$r$d/root/demo-quest/Demo Quest (vessora).sh" ] || fail "$what: no launcher written"
  grep -q '^== exit code 0 ' "$(ls -t "$r$d"/root/logs/*.log | head -n 1)" || fail "$what: the log has no success trailer"
}


# The tour shows the home and build folders: the same paths here and in the roots.
tour=/tmp/vessora-tour-$$
mkdir -p "$tour/home" "$tour/config" "$tour/tmp"
env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_DATA_HOME HOME="$tour/home" XDG_CONFIG_HOME="$tour/config" TMPDIR="$tour/tmp" "$elf" \
  -shots "$T/host-shots" >"$T/host-shots.out" 2>&1 || fail "the tour failed on this machine: $(tail -n 3 "$T/host-shots.out")"
rm -rf "$tour"
shots=$(ls "$T/host-shots" | grep -c '^screen-.*\.png$')
[ "$shots" -ge 12 ] || fail "the tour drew $shots screens, not 12"

for spec in bookworm trixie:ca-certificates; do
  suite=${spec%%:*}
  tarball=$(tests/release/roots.sh "$suite" "$(sed -n 's/^[^:]*://p' <<<"$spec")") || { fail "no $suite root"; continue; }
  r=$T/root-$suite
  mkdir -p "$r"
  tar -xf "$tarball" -C "$r"
  # apt needs libstdc++ and zlib, so every root has them; the executable's own copies are
  # what it uses (ldd above). None of the others may be there to help it.
  [ -z "$(ls "$r"/usr/lib/x86_64-linux-gnu | grep -E '^lib(SDL2|cairo|curl|png16|freetype|zip|pixman-1|re2)[-.]')" ] ||
    fail "the $suite root holds one of the libraries"
  install -m 755 "$elf" "$r/opt/vessora-installer"

  new_home "$r" /t
  mkdir -p "$r$tour/home" "$r$tour/config" "$r$tour/tmp"
  in_root "$r" HOME="$tour/home" XDG_CONFIG_HOME="$tour/config" TMPDIR="$tour/tmp" /opt/vessora-installer \
    -shots /t/shots >"$r/t/shots.out" 2>&1 || fail "$suite: the tour failed: $(tail -n 3 "$r/t/shots.out")"
  # The drive-too-small scene, just before the saves screen, shows the temporary folder's
  # free space, which moves as files are written.
  saves=$(basename "$(grep -l '"restore:0"' "$T"/host-shots/screen-*.json)" .json)
  saves=${saves#screen-}
  for f in "$T"/host-shots/screen-*.png; do
    [ "$(basename "$f")" = "screen-$((saves - 1)).png" ] && continue
    cmp -s "$f" "$r/t/shots/$(basename "$f")" || fail "$suite: $(basename "$f") differs from this machine's"
  done

  build_in "$r" /t "http://127.0.0.1:$port" || fail "$suite: the terminal build failed: $(tail -n 5 "$r/t/out")"
  built_ok "$r" /t "$suite"
  lap "$suite root"
done

# 6. HTTPS in the Debian 13 root, from a server whose throw-away authority only that root's
# trust store knows (CURL_CA_BUNDLE is not set there).
r=$T/root-trixie
if [ -d "$r/opt" ]; then
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Vessora throw-away CA" -keyout "$T/ca.key" \
    -out "$T/ca.crt" -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" -keyout "$T/tls.key" -out "$T/tls.csr" 2>/dev/null
  printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' >"$T/tls.ext"
  openssl x509 -req -in "$T/tls.csr" -CA "$T/ca.crt" -CAkey "$T/ca.key" -CAcreateserial -days 2 \
    -extfile "$T/tls.ext" -out "$T/tls.crt" 2>/dev/null
  python3 demo/server.py --seconds 1800 --tls "$T/tls.crt" "$T/tls.key" >"$T/tlsport" &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$T/tlsport" ] && break; sleep 0.05; done
  base=https://localhost:$(head -n 1 "$T/tlsport")

  new_home "$r" /untrusted
  build_in "$r" /untrusted "$base"
  code=$?
  [ $code -eq 1 ] || fail "HTTPS from an unknown authority ended with $code, not 1"
  grep -qi "certificate" "$r/untrusted/out" || fail "no word of the certificate: $(tail -n 3 "$r/untrusted/out")"

  install -m 644 "$T/ca.crt" "$r/usr/local/share/ca-certificates/vessora-test.crt"
  in_root "$r" update-ca-certificates >/dev/null 2>&1 || fail "update-ca-certificates failed in the root"
  new_home "$r" /debian
  build_in "$r" /debian "$base" || fail "HTTPS with the Debian trust store failed: $(tail -n 5 "$r/debian/out")"
  built_ok "$r" /debian "HTTPS, Debian trust store"

  # Fedora and RHEL keep the bundle elsewhere; the path built into libcurl is then missing.
  mkdir -p "$r/etc/pki/tls/certs"
  mv "$r/etc/ssl/certs/ca-certificates.crt" "$r/etc/pki/tls/certs/ca-bundle.crt"
  new_home "$r" /fedora
  build_in "$r" /fedora "$base" || fail "HTTPS with a Fedora-style bundle failed: $(tail -n 5 "$r/fedora/out")"
  built_ok "$r" /fedora "HTTPS, Fedora-style bundle"
  lap "HTTPS in the trixie root"
fi

echo "-- tests/release/run.sh: $(( $(date +%s) - t0 )) s" >&2
[ $status -eq 0 ] && echo "Release tests passed." || echo "Release tests failed." >&2
exit $status
