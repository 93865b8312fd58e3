#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, skipping what is there.
set -euo pipefail

packages=(
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix mingw-w64-tools
  wine wine64 xvfb xauth libgl1-mesa-dri pulseaudio pulseaudio-utils
  libz-mingw-w64-dev protobuf-compiler libboost-dev nlohmann-json3-dev
  ccache cmake ninja-build dpkg-dev xz-utils sox vorbis-tools imagemagick
  python3 openssl
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
  # The native fuzz build (tools/fuzz): clang with libFuzzer and the sanitizer
  # runtimes, the symbolizer for readable reports, and the native libraries
  # that its targets link.
  clang-14 libclang-rt-14-dev llvm-14 pkgconf zlib1g-dev libprotobuf-dev libtinyxml-dev liblua5.1-0-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# Source packages give the upstream tarballs of the Windows-side libraries.
src=/etc/apt/sources.list.d/bookworm-src.sources
need_update=0
if [ ! -f "$src" ]; then
  cat > "$src" <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  need_update=1
fi

if [ ${#missing[@]} -gt 0 ] || [ $need_update = 1 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
