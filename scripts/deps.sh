# Sourced by run.sh and test.sh: installs the Debian packages that are missing.
# usage: ensure_packages pkg...
ensure_packages() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages. Install them with:" >&2
    echo "  sudo apt-get update && sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  echo "Installing: ${missing[*]}" >&2
  if [ -z "${VESSORA_APT_UPDATED:-}" ]; then
    apt-get update -qq >&2 || { echo "apt-get update failed" >&2; exit 1; }
    export VESSORA_APT_UPDATED=1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2 \
    || { echo "apt-get install failed" >&2; exit 1; }
}

BUILD_PACKAGES=(cmake ninja-build g++ pkg-config libsdl2-dev libcairo2-dev libfreetype-dev libharfbuzz-dev
  libfribidi-dev libcurl4-openssl-dev libzip-dev nlohmann-json3-dev libre2-dev libfmt-dev fonts-noto-core
  fonts-jetbrains-mono libsodium-dev)
TEST_PACKAGES=(libgtest-dev libcpp-httplib-dev libx11-dev python3 xvfb xauth xdotool imagemagick zip
  g++-mingw-w64-x86-64-posix wine64 wine clang-19 libclang-rt-19-dev xclip python3-jsonschema python3-vdf
  fonts-noto-cjk ccache desktop-file-utils libglib2.0-bin dbus at-spi2-core python3-pyatspi minisign orca
  speech-dispatcher)
# Building the Windows installer from Debian's source packages (scripts/build-windows.sh).
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev autoconf automake libtool meson dpkg-dev xz-utils
  python3 python3-six unicode-data perl patch)
# The portable Linux installer and the release (scripts/release.sh): SDL2's source build
# takes the window and sound systems' headers from libsdl2-dev's dependencies; Debian's
# own static archives of zlib, libpng, pixman, RE2 and FriBiDi are linked in. minisign
# signs SHA256SUMS (--minisign-key); curl fetches the port's archive for --pin-port.
RELEASE_PACKAGES=(zlib1g-dev libpng-dev libpixman-1-dev libre2-dev libfribidi-dev libsdl2-dev libfmt-dev binutils
  meson osslsigncode minisign curl ca-certificates)
# msgfmt compiles the message catalogs in po/ when the installer is built; fontTools
# takes what the installer does not draw out of the faces it embeds.
BUILD_PACKAGES+=(gettext python3-fonttools)
# vessora-port serve's web server; the port authors' tool is built on every host.
BUILD_PACKAGES+=(libcpp-httplib-dev git)
