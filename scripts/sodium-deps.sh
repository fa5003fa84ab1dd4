#!/usr/bin/env bash
# libsodium (the installer's signature checks) for the shipped executables, static, from
# Debian's own source package; kept apart from the other libraries, in
# ~/.cache/vessora/sodium-deps/<system>-<hash of this recipe>, so that adding it rebuilt
# none of them. Prints the folder (include/, lib/libsodium.a), building it once.
# usage: scripts/sodium-deps.sh windows|linux
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
system=${1:?usage: sodium-deps.sh windows|linux}
case $system in
  windows) host=(--host=x86_64-w64-mingw32) ;;
  linux) host=() ;;
  *) echo "usage: sodium-deps.sh windows|linux" >&2; exit 2 ;;
esac
recipe=$(cat "$here/sodium-deps.sh" "$here/debsrc.sh" | sha256sum | cut -c1-16)
prefix=${XDG_CACHE_HOME:-$HOME/.cache}/vessora/sodium-deps/$system-$recipe
if [ -e "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi
say() { echo "== $*" >&2; }
work=$(mktemp -d "${TMPDIR:-/tmp}/vessora-sodium-XXXXXX")
trap 'rm -rf "$work"' EXIT
rm -rf "$prefix" && mkdir -p "$prefix"
touch "$prefix/SOURCES"
start=$(date +%s)
say "libsodium for $system into $prefix"
. "$here/debsrc.sh"
fetch libsodium
src=$work/src/libsodium/tree
# Only what the installer uses and a little more (--enable-minimal keeps Ed25519,
# BLAKE2b and base64); position-independent for the portable Linux executable.
(cd "$src" && { [ -x configure ] || autoreconf -fi >"$work/log" 2>&1; } &&
  CFLAGS="-O2 -fPIC" ./configure "${host[@]}" --prefix="$prefix" --libdir="$prefix/lib" --disable-shared \
    --enable-static --enable-minimal --disable-pie --without-pthreads >>"$work/log" 2>&1 &&
  make -j"$(nproc 2>/dev/null || echo 2)" >>"$work/log" 2>&1 && make install >>"$work/log" 2>&1) ||
  { tail -n 40 "$work/log" >&2; exit 1; }
rm -rf "$prefix/lib/pkgconfig" "$prefix/lib"/*.la
touch "$prefix/.complete"
say "libsodium built in $(( $(date +%s) - start )) s"
echo "$prefix"
