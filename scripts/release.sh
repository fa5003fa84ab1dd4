#!/usr/bin/env bash
# Makes the files a port publishes: the Windows installer, the portable Linux installer
# and SHA256SUMS (with SHA256SUMS.minisig when given a key), from one launcher.json. Same
# inputs, same bytes (SOURCE_DATE_EPOCH from this checkout's commit, no build paths, no
# time stamps). Each phase is announced on stderr as it starts and timed when it ends.
# Cold, on 2 cores: about 45 minutes (Windows libraries about 16, Linux libraries about
# 17); with the libraries cached, a few minutes.
# usage: scripts/release.sh --manifest FILE --version vX.Y.Z --commit SHA [--pin-port]
#                           [--sign KEY.pfx --sign-pass FILE]
#                           [--minisign-key FILE [--minisign-pass FILE]] [--out DIR]
#        scripts/release.sh --check-only --manifest FILE [the other options]
#        scripts/release.sh --libraries-only    (the portable Linux libraries, cached, and nothing else)
# VESSORA_JOBS=N builds on N cores (all by default).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/deps.sh"
. "$top/scripts/libraries.sh"
limit_jobs || exit 2
run_start=$(date +%s)

# phase TEXT: ends the phase before (its time) and announces the next one.
phase_name= phase_start=
phase() {
  phase_end
  phase_name=$1 phase_start=$(date +%s)
  echo "== $1${2:+ ($2)}" >&2
}
phase_end() {
  [ -n "$phase_name" ] && echo "== $phase_name: done in $(span $(( $(date +%s) - phase_start )))" >&2
  phase_name=
}

# The portable Linux installer's libraries, built once from Debian's sources; sets deps.
linux_libraries() {
  deps=$(linux_libraries_dir)
  if [ -e "$deps/.complete" ]; then
    phase "Linux libraries" "cached in $deps"
  else
    phase "Linux libraries" "building into $deps, about 17 minutes cold on 2 cores"
    build_libraries linux "$deps"
  fi
}
if [ "${1:-}" = --libraries-only ]; then
  cd "$top"
  ensure_packages "${BUILD_PACKAGES[@]}" "${RELEASE_PACKAGES[@]}"
  linux_libraries
  phase_end
  exit 0
fi
usage() {
  cat >&2 <<'EOF'
usage: scripts/release.sh --manifest FILE --version vX.Y.Z --commit SHA [--pin-port]
                          [--sign KEY.pfx --sign-pass FILE]
                          [--minisign-key FILE [--minisign-pass FILE]] [--out DIR]
       scripts/release.sh --check-only --manifest FILE [the same options]
  --check-only     the checks alone (arguments, manifest, keys, the pin): exit 0 or 1, nothing built
  --pin-port       embed the sha256 of the port's archive at --commit into the installers' manifest
  --minisign-key   sign SHA256SUMS into SHA256SUMS.minisig with this secret key
EOF
  exit 2
}
work=
die() {
  echo "release: $*" >&2
  exit 1
}
# A stop names the phase it happened in and how long the run went.
finish() {
  local rc=$?
  [ -n "$work" ] && rm -rf "$work"
  if [ $rc -ne 0 ] && [ -n "$phase_name" ]; then
    echo "release: stopped in \"$phase_name\" after $(span $(( $(date +%s) - run_start )))" >&2
  fi
}
trap finish EXIT
# The last line a tool said that means something (minisign ends with "done" or a prompt).
said() { sed 's/^Password: //' "$1" | grep -vE '^\s*(done)?\s*$' | tail -n 1; }

manifest= version= commit= sign= sign_pass= out=dist check_only= pin_port= mkey= mpass=
while [ $# -gt 0 ]; do
  case $1 in
    --manifest) manifest=${2:-}; shift 2 || usage ;;
    --version) version=${2:-}; shift 2 || usage ;;
    --commit) commit=${2:-}; shift 2 || usage ;;
    --sign) sign=${2:-}; shift 2 || usage ;;
    --sign-pass) sign_pass=${2:-}; shift 2 || usage ;;
    --minisign-key) mkey=${2:-}; shift 2 || usage ;;
    --minisign-pass) mpass=${2:-}; shift 2 || usage ;;
    --out) out=${2:-}; shift 2 || usage ;;
    --check-only) check_only=1; shift ;;
    --pin-port) pin_port=1; shift ;;
    -h|--help) usage ;;
    *) echo "release: unknown argument $1" >&2; usage ;;
  esac
done

# Alone, the checks need only the manifest; a value given is checked as the release would.
[ -n "$manifest" ] || usage
[ -n "$check_only" ] || { [ -n "$version" ] && [ -n "$commit" ]; } || usage
phase "checking the arguments and packages"
[ -f "$manifest" ] || die "no manifest $manifest"
[ -z "$version" ] || [[ $version =~ ^v[0-9]+\.[0-9]+\.[0-9]+([-+.][0-9A-Za-z.-]+)?$ ]] ||
  die "the version must look like v1.4.0, not $version"
[ -z "$commit" ] || [[ $commit =~ ^[0-9a-f]{40}$ ]] || die "the commit must be 40 hex digits, not $commit"
[ -z "$pin_port" ] || [ -n "$commit" ] || die "--pin-port pins the archive at --commit: give --commit"
if [ -n "$sign" ] || [ -n "$sign_pass" ]; then
  [ -n "$sign" ] && [ -n "$sign_pass" ] || die "--sign and --sign-pass go together"
  [ -f "$sign" ] || die "no key $sign"
  [ -f "$sign_pass" ] || die "no password file $sign_pass"
  sign=$(realpath "$sign") sign_pass=$(realpath "$sign_pass")
fi
if [ -n "$mkey" ] || [ -n "$mpass" ]; then
  [ -n "$mkey" ] || die "--minisign-pass goes with --minisign-key"
  [ -f "$mkey" ] || die "no minisign key $mkey"
  [ -z "$mpass" ] || [ -f "$mpass" ] || die "no password file $mpass"
  mkey=$(realpath "$mkey")
  [ -z "$mpass" ] || mpass=$(realpath "$mpass")
fi
# Paths as given from where the release was started; from here on it works in the checkout.
manifest=$(realpath "$manifest")
out=$(realpath -m "$out")
cd "$top"
if [ -n "$check_only" ]; then
  ensure_packages "${BUILD_PACKAGES[@]}" "${RELEASE_PACKAGES[@]}"
else
  ensure_packages "${BUILD_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}" "${RELEASE_PACKAGES[@]}"
fi
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}
work=$(mktemp -d "${TMPDIR:-/tmp}/vessora-release-XXXXXX")

# Stops on a manifest that cannot build, before anything else is compiled: the author's
# tool knows every rule. Only the tool is built here.
phase "checking the manifest" "vessora-port check"
port_tool=build-release/host/vessora-port
cmake -S . -B build-release/host -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESSORA_TESTS=OFF -DVESSORA_GUI=OFF >/dev/null
cmake --build build-release/host --target vessora-port >/dev/null
"$port_tool" check "$manifest" >&2 || die "the manifest has errors; nothing was built"
json() { python3 -c 'import json,sys; v=json.load(open(sys.argv[1], encoding="utf-8")).get(sys.argv[2]); print(v if isinstance(v, str) else "")' "$manifest" "$1"; }
repo=$(json repo)
name=${repo##*/}

if [ -n "$mkey" ]; then
  # A wrong password or a damaged key shows now, not after the build. The public key is
  # made from the secret one: it is the line for the manifest's updateKeys.
  phase "checking the minisign key"
  echo probe >"$work/probe"
  if ! minisign -S -s "$mkey" -m "$work/probe" -x "$work/probe.minisig" -t probe <"${mpass:-/dev/null}" >"$work/minisign.log" 2>&1; then
    [ -n "$mpass" ] || ! grep -q get_password "$work/minisign.log" ||
      die "the minisign key $mkey has a password: give it in a file with --minisign-pass FILE"
    die "the minisign key $mkey cannot sign${mpass:+ with the password in $mpass}: $(said "$work/minisign.log")"
  fi
  minisign -R -s "$mkey" -p "$work/minisign.pub" <"${mpass:-/dev/null}" >"$work/minisign.log" 2>&1 ||
    die "no public key from $mkey: $(said "$work/minisign.log")"
  minisign -V -q -p "$work/minisign.pub" -m "$work/probe" -x "$work/probe.minisig" >/dev/null ||
    die "the minisign key's own public key does not verify its signature"
  echo "   public key: $(tail -n 1 "$work/minisign.pub")" >&2
fi

if [ -n "$pin_port" ]; then
  # The pin of commit X cannot be written into commit X: it is taken from the port's own
  # host (never a mirror, whose archive it is there to check) and put into a copy of the
  # manifest that the installers embed. The author's file is not touched.
  base=${VESSORA_ARCHIVE_BASE:-https://github.com}
  base=${base%/}
  url=$base/$repo/archive/$commit.zip
  phase "pinning the port's archive" "$url"
  curl -fsSL --retry 3 --connect-timeout 30 -o "$work/port.zip" "$url" 2>"$work/curl.log" ||
    die "no archive of $repo at $commit from $base: $(said "$work/curl.log") (is the commit pushed?)"
  pin=$("$port_tool" hash "$work/port.zip") || die "the archive from $url cannot be pinned"
  echo "   $(stat -c %s "$work/port.zip") bytes, pin $pin" >&2
  had=$(json sha256 | tr 'A-F' 'a-f')
  [ -z "$had" ] || [ "$had" = "$pin" ] ||
    die "the manifest pins sha256 $had, but the archive of $repo at $commit is $pin: drop the manifest's sha256 or correct it"
  mkdir -p build-release/pinned
  pinned=build-release/pinned/$(basename "$manifest")
  python3 - "$manifest" "$pin" "$pinned" <<'EOF'
import json, sys
m = json.load(open(sys.argv[1], encoding="utf-8"))
m["sha256"] = sys.argv[2]
with open(sys.argv[3], "w", encoding="utf-8") as f:
    json.dump(m, f, ensure_ascii=False, indent=2)
    f.write("\n")
EOF
  "$port_tool" check "$pinned" >"$work/pinned.log" || { cat "$work/pinned.log" >&2; die "the pinned copy has errors"; }
  manifest=$(realpath "$pinned")
fi

if [ -n "$check_only" ]; then
  phase_end
  echo "release: the checks passed in $(span $(( $(date +%s) - run_start ))); nothing was built" >&2
  exit 0
fi
mkdir -p "$out"

# Reproducible: the time is this checkout's commit time, paths are relative to the
# checkout, the PE gets no time stamp.
SOURCE_DATE_EPOCH=$(git -C "$top" log -1 --format=%ct 2>/dev/null) || die "not a git checkout: no commit time to build with"
export SOURCE_DATE_EPOCH
export TZ=UTC LC_ALL=C
flags="-ffile-prefix-map=$top=."
config=(-DCMAKE_BUILD_TYPE=Release -DVESSORA_TESTS=OFF -DVESSORA_MANIFEST="$manifest" -DVESSORA_VERSION="$version"
  -DVESSORA_COMMIT="$commit" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags")

windeps=$(windows_libraries_dir)
if [ -e "$windeps/.complete" ]; then
  phase "Windows libraries" "cached in $windeps"
else
  phase "Windows libraries" "building into $windeps, about 16 minutes cold on 2 cores"
fi
scripts/build-windows.sh --libraries-only

phase "Windows installer"
# A folder as deep as the tests' Windows builds: a compiler cache (ccache with the
# checkout as its base) gives this build the objects they made with the same flags.
rm -rf build-release-windows
VESSORA_WINDOWS_BUILD=build-release-windows scripts/build-windows.sh "${config[@]}" >&2
exe=build-release-windows/vessora-installer.exe

linux_libraries
phase "Linux installer"
rm -rf build-release/linux
# Sections per function: the link (--gc-sections) keeps only what is called.
# The installer's own code for size, as on Windows (build-windows.sh).
sodium=$(scripts/sodium-deps.sh linux)
cmake -S . -B build-release/linux -G Ninja "${config[@]}" -DVESSORA_LINUX_DEPS="$deps" -DVESSORA_SODIUM="$sodium" \
  -DCMAKE_CXX_FLAGS="$flags -ffunction-sections -fdata-sections" -DCMAKE_CXX_FLAGS_RELEASE="-Os -DNDEBUG" >/dev/null
cmake --build build-release/linux --target vessora-installer >&2
elf=build-release/linux/vessora-installer
strip --strip-all "$elf"
# Only the C library family and the loader may be needed, and no glibc newer than 2.34.
extra=$(ldd "$elf" | grep -vE '^\s*(linux-vdso\.so|/lib64/ld-linux-x86-64\.so|(libc|libm|libdl|libpthread|librt)\.so)' || true)
[ -z "$extra" ] || die "the Linux executable needs more than the C library: $extra"
floor=$(objdump -T "$elf" | grep -o 'GLIBC_[0-9.]*' | sort -uV | tail -n 1)
echo "Linux executable needs $floor at most" >&2
[ "$(printf '%s\nGLIBC_2.34\n' "$floor" | sort -V | tail -n 1)" = GLIBC_2.34 ] || die "it needs $floor, newer than 2.34"

win_name=$name-installer-$version-windows-x64.exe
linux_name=$name-installer-$version-linux-x86_64
rm -f "$out/$win_name" "$out/$linux_name" "$out/SHA256SUMS" "$out/SHA256SUMS.minisig"
if [ -n "$sign" ]; then
  phase "signing the Windows installer" "osslsigncode"
  # Last, over the finished file; the password goes through a file, never the command line.
  title=$(json title)
  osslsigncode sign -pkcs12 "$sign" -readpass "$sign_pass" -n "$title installer" -h sha256 \
    -in "$exe" -out "$out/$win_name" >&2 || die "signing failed"
else
  cp "$exe" "$out/$win_name"
fi
install -m 755 "$elf" "$out/$linux_name"

phase "SHA256SUMS" "${mkey:+and SHA256SUMS.minisig}"
(cd "$out" && sha256sum "$win_name" "$linux_name" >SHA256SUMS)
if [ -n "$mkey" ]; then
  # The trusted comment is signed too: a self-updating installer reads which release and
  # which files the list is for from it.
  minisign -S -s "$mkey" -m "$out/SHA256SUMS" -x "$out/SHA256SUMS.minisig" -c "signature of SHA256SUMS of $name $version" \
    -t "vessora-release $version $win_name $linux_name" <"${mpass:-/dev/null}" >"$work/minisign.log" 2>&1 ||
    die "minisign failed: $(said "$work/minisign.log")"
  minisign -V -q -p "$work/minisign.pub" -m "$out/SHA256SUMS" >/dev/null || die "SHA256SUMS.minisig does not verify"
fi
phase_end

printf '%-56s %10s  %s\n' File Bytes SHA-256
while read -r sum file; do
  printf '%-56s %10s  %s\n' "$file" "$(stat -c %s "$out/$file")" "$sum"
done <"$out/SHA256SUMS"
echo "release: written to $out in $(span $(( $(date +%s) - run_start ))) in all ($floor at most on Linux${pin:+; port pinned to $pin})" >&2
