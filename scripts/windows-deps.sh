#!/usr/bin/env bash
# Builds the installer's libraries for 64-bit Windows, static, from Debian's own source
# packages, into PREFIX. Called by build-windows.sh; the hash of this file names the cache.
# usage: windows-deps.sh PREFIX
set -euo pipefail
prefix=$(realpath -m "$1")
host=x86_64-w64-mingw32
jobs=$(nproc 2>/dev/null || echo 2)
work=$(mktemp -d "${TMPDIR:-/tmp}/vessora-windeps-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$prefix"
say() { echo "== $*" >&2; }

. "$(dirname "$0")/debsrc.sh"
. "$(dirname "$0")/parts.sh"

touch "$prefix/SOURCES"
export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig:/usr/$host/lib/pkgconfig"
export PKG_CONFIG_PATH=
export CFLAGS="-O2" CXXFLAGS="-O2" CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib"
toolchain=$(realpath "$(dirname "$0")/../cmake/mingw-w64-x86_64.cmake")
cmake_build() {
  local src=$1
  shift
  cmake -S "$src" -B "$src/_build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DVESSORA_WINDOWS_DEPS="$prefix" \
    -DBUILD_SHARED_LIBS=OFF -DZLIB_USE_STATIC_LIBS=ON "$@" >"$src/_build.log" 2>&1 \
    || { tail -n 40 "$src/_build.log" >&2; exit 1; }
  cmake --build "$src/_build" -j "$jobs" >>"$src/_build.log" 2>&1 || { tail -n 40 "$src/_build.log" >&2; exit 1; }
  cmake --install "$src/_build" >>"$src/_build.log" 2>&1
}

build_libpng1_6() {
  fetch libpng1.6
  cmake_build "$work/src/libpng1.6/tree" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
    -DZLIB_LIBRARY="/usr/$host/lib/libz.a" -DZLIB_INCLUDE_DIR="/usr/$host/include"
}

build_freetype() {
  fetch freetype
  cmake_build "$work/src/freetype/tree" -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_BROTLI=ON \
    -DFT_DISABLE_PNG=ON -DFT_REQUIRE_ZLIB=ON
}

cat >"$work/meson-cross.txt" <<EOF
[binaries]
c = '$host-gcc-posix'
cpp = '$host-g++-posix'
ar = '$host-ar'
strip = '$host-strip'
windres = '$host-windres'
pkgconfig = 'pkg-config'
[host_machine]
system = 'windows'
cpu_family = 'x86_64'
cpu = 'x86_64'
endian = 'little'
EOF
meson_build() {
  local src=$1
  shift
  (cd "$src" && meson setup _build --cross-file "$work/meson-cross.txt" --prefix "$prefix" --libdir lib \
    --buildtype release --default-library static "$@" >_build.log 2>&1 && ninja -C _build install >>_build.log 2>&1) \
    || { tail -n 40 "$src/_build.log" >&2; exit 1; }
}

build_pixman() {
  fetch pixman
  meson_build "$work/src/pixman/tree" -Dtests=disabled -Dgtk=disabled -Dlibpng=disabled -Dopenmp=disabled
}

build_fribidi() {
  fetch fribidi
  meson_build "$work/src/fribidi/tree" -Ddocs=false
}

build_harfbuzz() {
  fetch harfbuzz
  # Shaping only: the installer hands FreeType's tables to it and draws with cairo. Its
  # lean configuration leaves out what shaping does not use (drawing, colour, subsetting,
  # variations, Apple's layout), and sections per function let the link drop the rest.
  meson_build "$work/src/harfbuzz/tree" \
    -Dcpp_args="['-O2','-ffunction-sections','-fdata-sections','-DHB_LEAN','-DHB_MINI']" \
    -Dglib=disabled -Dgobject=disabled -Dcairo=disabled -Dicu=disabled \
    -Dgraphite2=disabled -Dfreetype=disabled -Dgdi=disabled -Ddirectwrite=disabled -Dtests=disabled -Ddocs=disabled \
    -Dbenchmark=disabled -Dintrospection=disabled
}

build_cairo() {
  fetch cairo
  # Debian's patches touch configure.ac and Makefile.am; its exported-symbols patch clashes
  # with the Windows .def list, which static linking does not need.
  (cd "$work/src/cairo/tree" && GTKDOCIZE=true autoreconf -fi >_build.log 2>&1 \
    && ./configure --host=$host --prefix="$prefix" --enable-static --disable-shared \
      --enable-win32 --enable-win32-font --enable-ft --disable-fc --enable-png --disable-xlib --disable-xcb \
      --disable-quartz --disable-ps --disable-pdf --disable-svg --disable-script --disable-interpreter \
      --disable-trace --disable-gobject --disable-full-testing --disable-valgrind --disable-symbol-lookup \
      CPPFLAGS="$CPPFLAGS -DCAIRO_WIN32_STATIC_BUILD" >>_build.log 2>&1 \
    && make -C src -j "$jobs" export_symbols= cairo_def_dependency= >>_build.log 2>&1 \
    && make -C src install export_symbols= cairo_def_dependency= >>_build.log 2>&1) \
    || { tail -n 40 "$work/src/cairo/tree/_build.log" >&2; exit 1; }
}

build_curl() {
  fetch curl
  # Debian applies its last two patches only for its GnuTLS and NSS flavours.
  (cd "$work/src/curl/tree" && for p in $(grep -v '^#' debian/patches/series | grep . | tail -n 2 | tac); do
    patch -R -p1 -s <"debian/patches/$p"; done)
  cmake_build "$work/src/curl/tree" -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF \
    -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DCURL_ZLIB=ON -DHTTP_ONLY=ON \
    -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF -DCURL_DISABLE_LDAP=ON -DENABLE_UNIX_SOCKETS=OFF \
    -DZLIB_LIBRARY="/usr/$host/lib/libz.a" -DZLIB_INCLUDE_DIR="/usr/$host/include"
}

build_libzip() {
  fetch libzip
  cmake_build "$work/src/libzip/tree" -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_GNUTLS=OFF \
    -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF -DENABLE_WINDOWS_CRYPTO=OFF \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF \
    -DZLIB_LIBRARY="/usr/$host/lib/libz.a" -DZLIB_INCLUDE_DIR="/usr/$host/include"
}

build_re2() {
  fetch re2
  # The +dfsg tarball leaves out the generated tables; its own scripts make them from
  # Debian's unicode-data.
  (cd "$work/src/re2/tree" && perl re2/make_perl_groups.pl >re2/perl_groups.cc \
    && python3 re2/make_unicode_casefold.py >re2/unicode_casefold.cc \
    && python3 re2/make_unicode_groups.py >re2/unicode_groups.cc)
  cmake_build "$work/src/re2/tree" -DRE2_BUILD_TESTING=OFF
}

build_fmtlib() {
  fetch fmtlib
  cmake_build "$work/src/fmtlib/tree" -DFMT_TEST=OFF -DFMT_DOC=OFF
}

build_libsdl2() {
  fetch libsdl2
  # The window is fed from memory through GDI and makes no sound: no renderers, OpenGL or
  # Vulkan, audio, haptics, HIDAPI drivers, sensors, power reports, locales or URL opening
  # (the installer asks Windows itself; controllers still work through XInput,
  # DirectInput and Windows.Gaming.Input).
  cmake_build "$work/src/libsdl2/tree" -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF -DSDL2_DISABLE_SDL2MAIN=OFF \
    -DSDL_RENDER=OFF -DSDL_OPENGL=OFF -DSDL_OPENGLES=OFF -DSDL_VULKAN=OFF -DSDL_AUDIO=OFF -DSDL_HAPTIC=OFF \
    -DSDL_HIDAPI=OFF -DSDL_SENSOR=OFF -DSDL_POWER=OFF -DSDL_LOCALE=OFF -DSDL_MISC=OFF
}

build_nlohmann_json3() {
  fetch nlohmann-json3
  cmake_build "$work/src/nlohmann-json3/tree" -DJSON_BuildTests=OFF -DJSON_Install=ON
}

# What each library is built against, in building order.
declare -A against=([libpng1.6]="" [freetype]="" [pixman]="" [cairo]="libpng1.6 freetype pixman" [curl]="" [libzip]=""
  [re2]="" [fmtlib]="" [libsdl2]="" [nlohmann-json3]="" [fribidi]="" [harfbuzz]="")
order=(libpng1.6 freetype pixman cairo curl libzip re2 fmtlib libsdl2 nlohmann-json3 fribidi harfbuzz)
parts=$(dirname "$prefix")/parts
mkdir -p "$parts"
# Shared by every library: the flags, the toolchain, the build helpers and the source fetching.
common=$({ echo "$CFLAGS"; cat "$toolchain" "$work/meson-cross.txt" | sed "s|$work|WORK|g"; declare -f cmake_build meson_build
  cat "$(dirname "$0")/debsrc.sh"; } | sha256sum)
build_parts
say "done: $prefix"
