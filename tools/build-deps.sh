#!/usr/bin/env bash
# Builds every Windows-side library the product needs, for i686 and x86_64,
# into a cache outside the checkout. Each library lands in
# $VELORAN_DEPS/<name>-<version>/<arch>; a finished build leaves a stamp file
# there, so later runs skip it. Writes $VELORAN_DEPS/deps-<arch>.cmake, which
# the project's CMake reads.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
cache=${VELORAN_DEPS:-/var/cache/veloran-deps}
srcdir=$cache/src
jobs=$(nproc)
mkdir -p "$cache" "$srcdir"

declare -A version=(
  [googletest]=1.12.1 [protobuf]=3.21.12 [lua5.1]=5.1.5 [tinyxml]=2.6.2
  [pugixml]=1.13 [libogg]=1.3.5 [libvorbis]=1.3.7 [libsdl2]=2.26.5
)
archs=(i686 x86_64)
# Security fixes from the Debian source package, applied to the upstream source:
# TinyXML 2.6.2 loops for ever on a cut-short UTF-8 sequence and asserts on a
# declaration that ends after blank space, both reachable from effect files.
# A library with fixes has a cache folder of its own.
declare -A fixes=([tinyxml]="CVE-2021-42260 CVE-2023-34194")
# Fixes of our own, tools/patches/<name>.patch, applied after Debian's: Lua
# 5.1's pattern matcher recurses without a depth limit and runs without
# counting its work, and its parser joins jump lists in time that grows with
# the square of an expression's terms and counts no work either, its hashes
# of strings and numbers let chosen names share one chain, and it reads
# numbers from strings with the C library's strtod, whose time grows with the
# square of a numeral's digits, all reachable from effect files' Lua. Every tools/patches/lua5.1-*.patch applies, in the
# order of their names (cmake/LuaPatches.cmake finds the same folder).
declare -A patches=([lua5.1]="$(cd "$here/patches" && LC_ALL=C ls lua5.1-*.patch | sed 's/\.patch$//' | tr '\n' ' ')")

log() { echo "[deps] $*"; }

fetch() {  # name -> path of the upstream tarball
  local name=$1 tarball
  tarball=$(ls "$srcdir/${name}_${version[$name]}"*.orig.tar.* 2>/dev/null | head -n1 || true)
  if [ -z "$tarball" ]; then
    (cd "$srcdir" && apt-get source --download-only -qq "$name" >/dev/null)
    tarball=$(ls "$srcdir/${name}_${version[$name]}"*.orig.tar.* | head -n1)
  fi
  echo "$tarball"
}

unpack() {  # tarball dest
  rm -rf "$2"; mkdir -p "$2"
  tar -xf "$1" -C "$2" --strip-components=1
}

# What a finished build's stamp file holds: the checksums of our own patches,
# so that a changed patch builds the library again.
stamp_of() {  # name
  local p
  for p in ${patches[$1]:-}; do sha256sum <"$here/patches/$p.patch"; done
}

# A library with patches of our own has a folder for each version of them, so
# checkouts with different patches share the cache without building over each
# other's library.
dir_of() {  # name -> its folder in the cache
  if [ -n "${patches[$1]:-}" ]; then
    echo "$1-${version[$1]}-fixed-$(stamp_of "$1" | sha256sum | cut -c1-12)"
  elif [ -n "${fixes[$1]:-}" ]; then
    echo "$1-${version[$1]}-fixed"
  else
    echo "$1-${version[$1]}"
  fi
}

is_done() {  # prefix name
  [ -f "$1/.done" ] && [ "$(cat "$1/.done")" = "$(stamp_of "$2")" ]
}

apply_fixes() {  # name workdir
  local name=$1 w=$2 debian fix
  if [ -n "${fixes[$name]:-}" ]; then
    debian=$(ls "$srcdir/${name}_${version[$name]}"*.debian.tar.* | head -n1)
    mkdir -p "$w/.debian"
    tar -xf "$debian" -C "$w/.debian"
    for fix in ${fixes[$name]}; do
      patch -d "$w" -p1 -s <"$w/.debian/debian/patches/$fix.patch"
    done
  fi
  for fix in ${patches[$name]:-}; do
    patch -d "$w" -p1 -s <"$here/patches/$fix.patch"
  done
}

toolchain() { echo "$root/cmake/mingw-$1.cmake"; }
cc_of() { echo "$1-w64-mingw32-gcc-posix"; }
cxx_of() { echo "$1-w64-mingw32-g++-posix"; }
ar_of() { echo "$1-w64-mingw32-gcc-ar-posix"; }
archflags() { [ "$1" = i686 ] && echo "-msse2 -mfpmath=sse" || true; }

cmake_build() {  # srcdir builddir prefix arch [cmake args...]
  local s=$1 b=$2 p=$3 a=$4; shift 4
  cmake -S "$s" -B "$b" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$(toolchain "$a")" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$p" \
    -DBUILD_SHARED_LIBS=OFF "$@" >"$b.configure.log" 2>&1 || { cat "$b.configure.log"; return 1; }
  cmake --build "$b" -j"$jobs" >"$b.build.log" 2>&1 || { tail -50 "$b.build.log"; return 1; }
  cmake --install "$b" >/dev/null
}

build_one() {  # name arch
  local name=$1 a=$2 ver=${version[$1]}
  local prefix=$cache/$(dir_of "$name")/$a work=$cache/work/$name-$a
  is_done "$prefix" "$name" && return 0
  log "building $name $ver for $a"
  local tarball; tarball=$(fetch "$name")
  rm -rf "$prefix"; mkdir -p "$prefix" "$cache/work"
  unpack "$tarball" "$work"
  apply_fixes "$name" "$work"
  case $name in
    googletest)
      cmake_build "$work" "$work/build" "$prefix" "$a" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON ;;
    protobuf)
      cmake_build "$work" "$work/build" "$prefix" "$a" -Dprotobuf_BUILD_TESTS=OFF \
        -Dprotobuf_BUILD_PROTOC_BINARIES=OFF -Dprotobuf_BUILD_SHARED_LIBS=OFF \
        -Dprotobuf_WITH_ZLIB=OFF -Dprotobuf_BUILD_LIBPROTOC=OFF ;;
    libogg)
      cmake_build "$work" "$work/build" "$prefix" "$a" -DINSTALL_DOCS=OFF -DBUILD_TESTING=OFF ;;
    libvorbis)
      local ogg=$cache/libogg-${version[libogg]}/$a
      cmake_build "$work" "$work/build" "$prefix" "$a" -DOGG_INCLUDE_DIR="$ogg/include" \
        -DOGG_LIBRARY="$ogg/lib/libogg.a" -DBUILD_TESTING=OFF ;;
    libsdl2)
      cmake_build "$work" "$work/build" "$prefix" "$a" -DSDL_SHARED=OFF -DSDL_STATIC=ON \
        -DSDL_TEST=OFF -DSDL_AUDIO=OFF -DSDL_JOYSTICK=OFF -DSDL_HAPTIC=OFF \
        -DSDL_HIDAPI=OFF -DSDL_SENSOR=OFF -DSDL_POWER=OFF -DSDL_RENDER=OFF \
        -DSDL_VULKAN=OFF -DSDL_OPENGL=OFF -DSDL_OPENGLES=OFF -DSDL_DIRECTX=OFF \
        -DSDL_WASAPI=OFF -DSDL_RENDER_D3D=OFF -DSDL_LOCALE=OFF -DSDL_MISC=OFF ;;
    lua5.1)
      # Compiled as C++ so that a Lua error unwinds C++ frames (try/catch, not longjmp).
      mkdir -p "$work/obj" "$prefix/lib" "$prefix/include"
      local f
      for f in "$work"/src/*.c; do
        case $(basename "$f") in lua.c|luac.c|print.c) continue ;; esac
        echo "$f"
      done | xargs -P "$jobs" -I{} sh -c '"$0" -x c++ -O2 $1 -c "{}" -o "$2/$(basename "{}" .c).o"' \
          "$(cxx_of "$a")" "$(archflags "$a")" "$work/obj"
      rm -f "$prefix/lib/liblua.a"
      "$(ar_of "$a")" rcs "$prefix/lib/liblua.a" "$work"/obj/*.o
      cp "$work"/src/{lua.h,luaconf.h,lualib.h,lauxlib.h} "$prefix/include/" ;;
    tinyxml)
      mkdir -p "$work/obj" "$prefix/lib" "$prefix/include"
      for f in tinyxml tinystr tinyxmlerror tinyxmlparser; do
        "$(cxx_of "$a")" -O2 $(archflags "$a") -DTIXML_USE_STL -c "$work/$f.cpp" -o "$work/obj/$f.o"
      done
      "$(ar_of "$a")" rcs "$prefix/lib/libtinyxml.a" "$work"/obj/*.o
      cp "$work"/tinyxml.h "$work"/tinystr.h "$prefix/include/" ;;
    pugixml)
      mkdir -p "$work/obj" "$prefix/lib" "$prefix/include"
      "$(cxx_of "$a")" -O2 $(archflags "$a") -c "$work/src/pugixml.cpp" -o "$work/obj/pugixml.o"
      "$(ar_of "$a")" rcs "$prefix/lib/libpugixml.a" "$work/obj/pugixml.o"
      cp "$work"/src/pugixml.hpp "$work"/src/pugiconfig.hpp "$prefix/include/" ;;
  esac
  rm -rf "$work"
  stamp_of "$name" >"$prefix/.done"
  log "done $name $ver for $a"
}

# The same patched Lua for the native fuzz build: C compiled by clang-14 (the
# fuzz build's compiler, which tools/install-packages.sh installs), so a Lua
# error unwinds by longjmp as in Debian's package.
build_lua_native() {
  local name=lua5.1 ver=${version[lua5.1]}
  local prefix=$cache/$(dir_of "$name")/native work=$cache/work/$name-native
  is_done "$prefix" "$name" && return 0
  log "building $name $ver natively"
  local tarball; tarball=$(fetch "$name")
  rm -rf "$prefix"; mkdir -p "$prefix/lib" "$prefix/include" "$cache/work"
  unpack "$tarball" "$work"
  apply_fixes "$name" "$work"
  mkdir -p "$work/obj"
  local f
  for f in "$work"/src/*.c; do
    case $(basename "$f") in lua.c|luac.c|print.c) continue ;; esac
    echo "$f"
  done | xargs -P "$jobs" -I{} sh -c 'clang-14 -x c -O1 -g -w -fno-omit-frame-pointer -DLUA_USE_POSIX -c "{}" -o "$0/$(basename "{}" .c).o"' \
      "$work/obj"
  llvm-ar-14 rcs "$prefix/lib/liblua.a" "$work"/obj/*.o
  cp "$work"/src/{lua.h,luaconf.h,lualib.h,lauxlib.h} "$prefix/include/"
  rm -rf "$work"
  stamp_of "$name" >"$prefix/.done"
  log "done $name $ver natively"
}

# Header-only libraries come from the native packages; the cross build sees a
# folder that holds only them, never the whole system include folder.
headers=$cache/headers
mkdir -p "$headers/include"
ln -sfn /usr/include/boost "$headers/include/boost"
ln -sfn /usr/include/nlohmann "$headers/include/nlohmann"

# Fetch sources one at a time (apt does not like parallel runs), then build in parallel.
for n in "${!version[@]}"; do fetch "$n" >/dev/null; done

pids=()
for a in "${archs[@]}"; do
  for n in googletest protobuf lua5.1 tinyxml pugixml libsdl2; do
    build_one "$n" "$a" & pids+=($!)
  done
  ( build_one libogg "$a" && build_one libvorbis "$a" ) & pids+=($!)
done
build_lua_native & pids+=($!)
fail=0
for p in "${pids[@]}"; do wait "$p" || fail=1; done
[ $fail = 0 ] || { echo "[deps] a dependency failed to build" >&2; exit 1; }

for a in "${archs[@]}"; do
  out=$cache/deps-$a.cmake
  {
    echo "# Generated by tools/build-deps.sh"
    for n in "${!version[@]}"; do
      var=$(echo "$n" | tr 'a-z.' 'A-Z_')
      echo "set(VELORAN_${var}_ROOT \"$cache/$(dir_of "$n")/$a\")"
    done
    echo "set(VELORAN_HEADERS_ROOT \"$headers\")"
  } > "$out.$$"
  # Whole or not at all: a build of another checkout may be reading it.
  mv -f "$out.$$" "$out"
done
log "all dependencies ready in $cache"
