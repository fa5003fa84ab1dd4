#!/usr/bin/env bash
# Builds the Windows installer on Debian: build-windows/vessora-installer.exe, one static
# executable. The libraries are built once from Debian's source packages and kept in
# ~/.cache/vessora/windows-deps/<recipe hash>; later runs only build the installer.
# usage: scripts/build-windows.sh [extra CMake arguments, e.g. -DVESSORA_MANIFEST=...]
#        scripts/build-windows.sh --libraries-only
# VESSORA_WINDOWS_BUILD names another build folder; VESSORA_WINDOWS_DEPS another library folder;
# VESSORA_JOBS=N builds on N cores (all by default).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
. scripts/libraries.sh
limit_jobs || exit 2
ensure_packages "${BUILD_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}"

deps=$(windows_libraries_dir)
if [ ! -e "$deps/.complete" ]; then
  echo "Building the Windows libraries from Debian's sources into $deps (about 16 minutes on 2 cores, once)" >&2
  start=$(date +%s)
  build_libraries windows "$deps"
  echo "Windows libraries built in $(span $(( $(date +%s) - start )))" >&2
fi
# libsodium on its own (scripts/sodium-deps.sh): its own cache, so the libraries above stay.
sodium=$(scripts/sodium-deps.sh windows)
[ "${1:-}" = --libraries-only ] && exit 0
out=${VESSORA_WINDOWS_BUILD:-build-windows}
# The libraries' locations found before are kept in the cache: other libraries, a new cache.
if [ -e "$out/CMakeCache.txt" ] && ! grep -qE "^VESSORA_WINDOWS_DEPS:[A-Z]+=$deps\$" "$out/CMakeCache.txt"; then
  rm -f "$out/CMakeCache.txt"
fi
# The installer's own code for size: 7.1 MB instead of 8.0 (-O3); nothing it runs often
# is its own but hashing, which keeps -O2.
# No build path in the objects, as in a release (which passes the same): every Windows
# build of these sources compiles alike, so a compiler cache serves them all.
cmake -S . -B "$out" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS="-ffile-prefix-map=$PWD=." -DCMAKE_C_FLAGS="-ffile-prefix-map=$PWD=." \
  -DCMAKE_CXX_FLAGS_RELEASE="-Os -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-Os -DNDEBUG" \
  -DVESSORA_WINDOWS_DEPS="$deps" -DVESSORA_SODIUM="$sodium" -DVESSORA_GUI=ON -DVESSORA_TESTS=OFF "$@" >/dev/null
cmake --build "$out" --target vessora-installer
x86_64-w64-mingw32-strip "$out/vessora-installer.exe"
echo "$out/vessora-installer.exe ($(du -h "$out/vessora-installer.exe" | cut -f1))"
