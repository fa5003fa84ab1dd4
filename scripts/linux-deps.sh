#!/usr/bin/env bash
# Builds the libraries of the portable Linux installer, static, into PREFIX: those whose
# Debian static archive drags in more shared libraries than we want (SDL2 links X11,
# Wayland and the sound systems directly; cairo and libcurl pull whole stacks), that
# Debian ships no archive of (HarfBuzz), or whose archive holds far more than we use
# (OpenSSL), from Debian's own source packages. libpng, pixman, zlib, RE2 and FriBiDi come
# from Debian's own static archives when the installer is linked. Called by release.sh;
# the hash of this file names PREFIX. Each library's files are also kept on their own
# (scripts/parts.sh), so that a change to one library's recipe rebuilds only what it
# touches.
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
. "$(dirname "$0")/parts.sh"

touch "$prefix/SOURCES"
multiarch=$(gcc -print-multiarch)
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
# Compiled for size (what runs often is OpenSSL's and pixman's assembly, FreeType's
# rasterizer behind a glyph cache, and zlib, from Debian's archive); sections per function
# so that the installer's link drops what it never calls; no build path in the objects.
export CFLAGS="-Os -ffunction-sections -fdata-sections -ffile-prefix-map=$work=."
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

build_openssl() {
  fetch openssl
  # What HTTPS needs: TLS 1.2 and 1.3, ECDHE (P-256, P-384, X25519), AES-GCM and
  # ChaCha20-Poly1305, RSA and ECDSA certificates, X.509 and PEM. No engines, modules,
  # legacy or national ciphers, older protocols, and no configuration file read at run
  # time (each distribution's differs; libcurl sets what the installer needs).
  (cd "$work/src/openssl/tree" && ./Configure linux-x86_64 --prefix="$prefix" --libdir=lib \
      --openssldir=/usr/lib/ssl no-shared no-module no-dso no-engine no-legacy no-autoload-config no-deprecated \
      no-ssl3 no-tls1 no-tls1_1 no-dtls no-srp no-psk no-srtp no-comp no-ct no-ocsp no-cms no-ts no-cmp no-sctp \
      no-aria no-bf no-blake2 no-camellia no-cast no-des no-dh no-dsa no-ec2m no-gost no-idea no-md4 no-mdc2 \
      no-ocb no-rc2 no-rc4 no-rc5 no-rmd160 no-scrypt no-seed no-siphash no-siv no-sm2 no-sm3 no-sm4 \
      no-whirlpool no-ui-console no-async no-tests no-filenames no-ssl-trace >_build.log 2>&1 \
    && make -j "$jobs" build_libs >>_build.log 2>&1 && make install_dev >>_build.log 2>&1) \
    || { tail -n 40 "$work/src/openssl/tree/_build.log" >&2; exit 1; }
}

build_curl() {
  fetch curl
  # Debian applies its last two patches only for its GnuTLS and NSS flavours. HTTP and
  # HTTPS through the static OpenSSL above; no NTLM (it needs DES), cookies, HSTS,
  # alternative services, forms, netrc or DNS over HTTPS: plain GETs need none. The bundle
  # path is the Debian one; the installer looks for the other distributions' when that
  # file is missing.
  (cd "$work/src/curl/tree" && for p in $(grep -v '^#' debian/patches/series | grep . | tail -n 2 | tac); do
    patch -R -p1 -s <"debian/patches/$p"; done)
  cmake_build "$work/src/curl/tree" -DCURL_USE_OPENSSL=ON -DOPENSSL_ROOT_DIR="$prefix" -DOPENSSL_USE_STATIC_LIBS=ON \
    -DCURL_USE_LIBSSH2=OFF \
    -DCURL_USE_LIBSSH=OFF -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DCURL_ZLIB=ON \
    -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON -DCURL_USE_GSSAPI=OFF -DENABLE_UNIX_SOCKETS=OFF -DBUILD_CURL_EXE=OFF \
    -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF -DCURL_CA_BUNDLE=/etc/ssl/certs/ca-certificates.crt -DCURL_CA_PATH=none \
    -DCURL_CA_FALLBACK=OFF -DCURL_DISABLE_NTLM=ON -DCURL_DISABLE_COOKIES=ON -DCURL_DISABLE_ALTSVC=ON \
    -DCURL_DISABLE_HSTS=ON -DCURL_DISABLE_MIME=ON -DCURL_DISABLE_NETRC=ON -DCURL_DISABLE_DOH=ON -DCURL_DISABLE_AWS=ON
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
  # The window is fed from memory and makes no sound: no renderers, audio, haptics,
  # HIDAPI drivers, sensors or power reports (controllers still work through evdev).
  cmake_build "$work/src/libsdl2/tree" -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF -DSDL_DEPS_SHARED=ON \
    -DSDL_X11_SHARED=ON -DSDL_WAYLAND_SHARED=ON -DSDL_WAYLAND_LIBDECOR_SHARED=ON -DSDL_KMSDRM_SHARED=ON \
    -DSDL_RENDER=OFF -DSDL_AUDIO=OFF -DSDL_HAPTIC=OFF -DSDL_HIDAPI=OFF -DSDL_SENSOR=OFF -DSDL_POWER=OFF \
    -DSDL_RPATH=OFF -DSDL_STATIC_PIC=ON
  # A direct reference to any of these would make the executable need the library.
  if nm "$prefix/lib/libSDL2.a" 2>/dev/null | grep -qE ' U (XOpenDisplay|wl_display_connect|snd_pcm_open|pa_context_new)$'; then
    echo "SDL2 links a window or sound system directly" >&2
    exit 1
  fi
}

build_harfbuzz() {
  fetch harfbuzz
  # Debian ships no static archive. Shaping only: the installer hands FreeType's tables to
  # it and draws with cairo; its lean configuration leaves out what shaping does not use
  # (drawing, colour, subsetting, variations, Apple's layout).
  (cd "$work/src/harfbuzz/tree" && meson setup _build --prefix "$prefix" --libdir lib --buildtype release \
      --default-library static -Db_staticpic=true -Dcpp_args="[$(printf "'%s'," $CXXFLAGS)'-DHB_LEAN','-DHB_MINI']" -Dglib=disabled -Dgobject=disabled -Dcairo=disabled \
      -Dicu=disabled -Dgraphite2=disabled -Dfreetype=disabled -Dtests=disabled -Ddocs=disabled -Dbenchmark=disabled \
      -Dintrospection=disabled >_build.log 2>&1 && ninja -C _build install >>_build.log 2>&1) \
    || { tail -n 40 "$work/src/harfbuzz/tree/_build.log" >&2; exit 1; }
}

# What each library is built against, in building order.
declare -A against=([freetype]="" [cairo]="freetype" [openssl]="" [curl]="openssl" [libzip]="" [libsdl2]=""
  [harfbuzz]="")
order=(freetype cairo openssl curl libzip libsdl2 harfbuzz)
parts=$(dirname "$prefix")/parts
mkdir -p "$parts"
# Shared by every library: the flags (without this run's scratch folder), the CMake
# helper and the source fetching.
common=$({ echo "${CFLAGS//$work/WORK}"; declare -f cmake_build; cat "$(dirname "$0")/debsrc.sh"; } | sha256sum)
build_parts
say "done: $prefix"
