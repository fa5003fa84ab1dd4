#!/usr/bin/env bash
# Makes the files a port publishes: the Windows installer, the portable Linux installer
# and SHA256SUMS, from one launcher.json. Same inputs, same bytes (SOURCE_DATE_EPOCH from
# this checkout's commit, no build paths, no time stamps).
# usage: scripts/release.sh --manifest FILE --version vX.Y.Z --commit SHA
#                           [--sign KEY.pfx --sign-pass FILE] [--out DIR]
#        scripts/release.sh --libraries-only    (the portable Linux libraries, cached, and nothing else)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

# The portable Linux installer's libraries, built once from Debian's sources; sets deps.
linux_libraries() {
  local recipe t
  recipe=$(cat scripts/linux-deps.sh scripts/debsrc.sh scripts/parts.sh | sha256sum | cut -c1-16)
  deps=${VESSORA_LINUX_DEPS:-${XDG_CACHE_HOME:-$HOME/.cache}/vessora/linux-deps/$recipe}
  if [ ! -e "$deps/.complete" ]; then
    echo "Building the Linux libraries from Debian's sources into $deps (once)" >&2
    t=$(date +%s)
    scripts/linux-deps.sh "$deps"
    touch "$deps/.complete"
    echo "Linux libraries built in $(( $(date +%s) - t )) s" >&2
  fi
}
if [ "${1:-}" = --libraries-only ]; then
  cd "$top"
  . scripts/deps.sh
  ensure_packages "${BUILD_PACKAGES[@]}" "${RELEASE_PACKAGES[@]}"
  linux_libraries
  exit 0
fi
usage() {
  echo "usage: scripts/release.sh --manifest FILE --version vX.Y.Z --commit SHA" >&2
  echo "                          [--sign KEY.pfx --sign-pass FILE] [--out DIR]" >&2
  exit 2
}
die() { echo "release: $*" >&2; exit 1; }

manifest= version= commit= sign= sign_pass= out=dist
while [ $# -gt 0 ]; do
  case $1 in
    --manifest) manifest=${2:-}; shift 2 || usage ;;
    --version) version=${2:-}; shift 2 || usage ;;
    --commit) commit=${2:-}; shift 2 || usage ;;
    --sign) sign=${2:-}; shift 2 || usage ;;
    --sign-pass) sign_pass=${2:-}; shift 2 || usage ;;
    --out) out=${2:-}; shift 2 || usage ;;
    -h|--help) usage ;;
    *) echo "release: unknown argument $1" >&2; usage ;;
  esac
done
[ -n "$manifest" ] && [ -n "$version" ] && [ -n "$commit" ] || usage
[ -f "$manifest" ] || die "no manifest $manifest"
[[ $version =~ ^v[0-9]+\.[0-9]+\.[0-9]+([-+.][0-9A-Za-z.-]+)?$ ]] || die "the version must look like v1.4.0, not $version"
[[ $commit =~ ^[0-9a-f]{40}$ ]] || die "the commit must be 40 hex digits, not $commit"
if [ -n "$sign" ] || [ -n "$sign_pass" ]; then
  [ -n "$sign" ] && [ -n "$sign_pass" ] || die "--sign and --sign-pass go together"
  [ -f "$sign" ] || die "no key $sign"
  [ -f "$sign_pass" ] || die "no password file $sign_pass"
  sign=$(realpath "$sign") sign_pass=$(realpath "$sign_pass")
fi
manifest=$(realpath "$manifest")
mkdir -p "$out"
out=$(realpath "$out")
cd "$top"

. scripts/deps.sh
ensure_packages "${BUILD_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}" "${RELEASE_PACKAGES[@]}"
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}

# Stops on a manifest that cannot build, before anything else is compiled: the author's
# tool knows every rule.
check_manifest() {
  cmake -S . -B build-release/host -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESSORA_TESTS=OFF >/dev/null
  cmake --build build-release/host --target vessora-port >/dev/null
  build-release/host/vessora-port check "$1"
}

check_manifest "$manifest" || die "the manifest has errors; nothing was built"
name=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["repo"].split("/")[-1])' "$manifest")

# Reproducible: the time is this checkout's commit time, paths are relative to the
# checkout, the PE gets no time stamp.
SOURCE_DATE_EPOCH=$(git -C "$top" log -1 --format=%ct 2>/dev/null) || die "not a git checkout: no commit time to build with"
export SOURCE_DATE_EPOCH
export TZ=UTC LC_ALL=C
flags="-ffile-prefix-map=$top=."
config=(-DCMAKE_BUILD_TYPE=Release -DVESSORA_TESTS=OFF -DVESSORA_MANIFEST="$manifest" -DVESSORA_VERSION="$version"
  -DVESSORA_COMMIT="$commit" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags")
start=$(date +%s)

echo "== Windows" >&2
# A folder as deep as the tests' Windows builds: a compiler cache (ccache with the
# checkout as its base) gives this build the objects they made with the same flags.
rm -rf build-release-windows
VESSORA_WINDOWS_BUILD=build-release-windows scripts/build-windows.sh "${config[@]}" >&2
exe=build-release-windows/vessora-installer.exe

echo "== Linux" >&2
linux_libraries
rm -rf build-release/linux
# Sections per function: the link (--gc-sections) keeps only what is called.
# The installer's own code for size, as on Windows (build-windows.sh).
cmake -S . -B build-release/linux -G Ninja "${config[@]}" -DVESSORA_LINUX_DEPS="$deps" \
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
rm -f "$out/$win_name" "$out/$linux_name" "$out/SHA256SUMS"
if [ -n "$sign" ]; then
  # Last, over the finished file; the password goes through a file, never the command line.
  title=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["title"])' "$manifest")
  osslsigncode sign -pkcs12 "$sign" -readpass "$sign_pass" -n "$title installer" -h sha256 \
    -in "$exe" -out "$out/$win_name" >&2 || die "signing failed"
else
  cp "$exe" "$out/$win_name"
fi
install -m 755 "$elf" "$out/$linux_name"
(cd "$out" && sha256sum "$win_name" "$linux_name" >SHA256SUMS)

printf '%-56s %10s  %s\n' File Bytes SHA-256
while read -r sum file; do
  printf '%-56s %10s  %s\n' "$file" "$(stat -c %s "$out/$file")" "$sum"
done <"$out/SHA256SUMS"
echo "Written to $out in $(( $(date +%s) - start )) s ($floor at most on Linux)" >&2
