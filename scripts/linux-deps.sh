#!/usr/bin/env bash
# Builds the libraries of the portable Linux installer, static, into PREFIX: those whose
# Debian static archive drags in more shared libraries than we want (SDL2 links X11,
# Wayland and the sound systems directly; cairo and libcurl pull whole stacks) or that
# Debian ships no archive of, from Debian's own source packages. libpng, pixman, zlib,
# RE2 and OpenSSL come from Debian's own static archives when the installer is linked.
# Called by release.sh; the hash of this file names the cache.
# usage: linux-deps.sh PREFIX
set -euo pipefail
prefix=$(realpath -m "$1")
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 2 ] || jobs=2
work=$(mktemp -d "${TMPDIR:-/tmp}/vessora-linuxdeps-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$prefix"
say() { echo "== $*" >&2; }

. "$(dirname "$0")/debsrc.sh"

touch "$prefix/SOURCES"
multiarch=$(gcc -print-multiarch)
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
# Sections per function so that the installer's link drops what it never calls; no
# build path in the objects.
export CFLAGS="-O2 -ffunction-sections -fdata-sections -ffile-prefix-map=$work=."
export CXXFLAGS="$CFLAGS" CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib"
cmake_build() {
  local src=$1
  shift
  cmake -S "$src" -B "$src/_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
    -DCMAKE_C_FLAGS_RELEASE="-DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-DNDEBUG" "$@" >"$src/_build.log" 2>&1 \
    || { tail -n 40 "$src/_build.log" >&2; exit 1; }
  cmake --build "$src/_build" -j "$jobs" >>"$src/_build.log" 2>&1 || { tail -n 40 "$src/_build.log" >&2; exit 1; }
  cmake --install "$src/_build" >>"$src/_build.log" 2>&1
}

build_freetype() {
  fetch freetype
  # Debian's archive also needs brotli and bzip2; the embedded faces need neither.
  cmake_build "$work/src/freetype/tree" -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_BROTLI=ON \
    -DFT_DISABLE_PNG=ON -DFT_REQUIRE_ZLIB=ON
}

build_cairo() {
  fetch cairo
  # The image surface and FreeType fonts only: no X11, no fontconfig, no vector backends.
  (cd "$work/src/cairo/tree" && GTKDOCIZE=true autoreconf -fi >_build.log 2>&1 \
    && ./configure --prefix="$prefix" --libdir="$prefix/lib" --enable-static --disable-shared --with-pic \
      --enable-ft --disable-fc --enable-png --disable-xlib --disable-xlib-xrender --disable-xcb --disable-gl \
      --disable-egl --disable-glx --disable-ps --disable-pdf --disable-svg --disable-script --disable-interpreter \
      --disable-trace --disable-gobject --disable-full-testing --disable-valgrind --disable-symbol-lookup \
      >>_build.log 2>&1 \
    && make -C src -j "$jobs" >>_build.log 2>&1 && make -C src install >>_build.log 2>&1) \
    || { tail -n 40 "$work/src/cairo/tree/_build.log" >&2; exit 1; }
}

build_curl() {
  fetch curl
  # Debian applies its last two patches only for its GnuTLS and NSS flavours. HTTP and
  # HTTPS through a static OpenSSL; the bundle path is the Debian one, and the installer
  # looks for the other distributions' when that file is missing.
  (cd "$work/src/curl/tree" && for p in $(grep -v '^#' debian/patches/series | grep . | tail -n 2 | tac); do
    patch -R -p1 -s <"debian/patches/$p"; done)
  cmake_build "$work/src/curl/tree" -DCURL_USE_OPENSSL=ON -DOPENSSL_USE_STATIC_LIBS=ON -DCURL_USE_LIBSSH2=OFF \
    -DCURL_USE_LIBSSH=OFF -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DCURL_ZLIB=ON \
    -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON -DCURL_USE_GSSAPI=OFF -DENABLE_UNIX_SOCKETS=OFF -DBUILD_CURL_EXE=OFF \
    -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF -DCURL_CA_BUNDLE=/etc/ssl/certs/ca-certificates.crt -DCURL_CA_PATH=none \
    -DCURL_CA_FALLBACK=OFF
}

build_libzip() {
  fetch libzip
  cmake_build "$work/src/libzip/tree" -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_GNUTLS=OFF \
    -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF -DENABLE_WINDOWS_CRYPTO=OFF \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
}

build_libsdl2() {
  fetch libsdl2
  # Debian's own archive links X11, Wayland, ALSA and PulseAudio directly; SDL's own
  # builds load them at run time, so one file starts on X11, on Wayland and on neither.
  cmake_build "$work/src/libsdl2/tree" -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF -DSDL_DEPS_SHARED=ON \
    -DSDL_X11_SHARED=ON -DSDL_WAYLAND_SHARED=ON -DSDL_WAYLAND_LIBDECOR_SHARED=ON -DSDL_ALSA_SHARED=ON \
    -DSDL_PULSEAUDIO_SHARED=ON -DSDL_PIPEWIRE_SHARED=ON -DSDL_KMSDRM_SHARED=ON -DSDL_JACK=OFF -DSDL_SNDIO=OFF \
    -DSDL_ESD=OFF -DSDL_ARTS=OFF -DSDL_NAS=OFF -DSDL_FUSIONSOUND=OFF -DSDL_LIBSAMPLERATE=OFF \
    -DSDL_HIDAPI_LIBUSB=OFF -DSDL_RPATH=OFF -DSDL_STATIC_PIC=ON
  # A direct reference to any of these would make the executable need the library.
  if nm "$prefix/lib/libSDL2.a" 2>/dev/null | grep -qE ' U (XOpenDisplay|wl_display_connect|snd_pcm_open|pa_context_new)$'; then
    echo "SDL2 links a window or sound system directly" >&2
    exit 1
  fi
}

# A stamp per library: a run that stopped half-way goes on where it stopped.
for lib in freetype cairo curl libzip libsdl2; do
  [ -e "$prefix/.built-$lib" ] && continue
  "build_${lib//[^a-z0-9]/_}"
  touch "$prefix/.built-$lib"
done
say "done: $prefix"
