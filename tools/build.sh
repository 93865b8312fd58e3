#!/usr/bin/env bash
# Configures and builds the product for each architecture:
#   build/win32 (i686, the deliverable) and build/win64 (x86_64, with the tests).
# VELORAN_BUILD_DIR  build root (default: <checkout>/build)
# VELORAN_DIST_ROOT  where dist/win32 and dist/win64 go (default: <checkout>/dist)
# VELORAN_ARCHS      architectures to build (default: "i686 x86_64")
# VELORAN_TARGETS    build only these targets (default: all)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VELORAN_BUILD_DIR:-$root/build}
dist=${VELORAN_DIST_ROOT:-$root/dist}
deps=${VELORAN_DEPS:-/var/cache/veloran-deps}
jobs=${VELORAN_JOBS:-$(nproc)}
export CCACHE_DIR=${CCACHE_DIR:-$deps/ccache}
# Paths below the checkout hash alike in every clone, so a fresh clone hits the cache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}

for arch in ${VELORAN_ARCHS:-i686 x86_64}; do
  case $arch in
    i686) dir=$build/win32; tests=OFF ;;
    x86_64) dir=$build/win64; tests=ON ;;
    *) echo "unknown architecture $arch" >&2; exit 1 ;;
  esac
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-$arch.cmake" \
      -DVELORAN_DEPS="$deps" -DVELORAN_DIST_ROOT="$dist" -DVELORAN_TESTS=$tests >/dev/null
  fi
  if [ -n "${VELORAN_TARGETS:-}" ]; then
    # shellcheck disable=SC2086
    cmake --build "$dir" -j"$jobs" --target $VELORAN_TARGETS
  else
    cmake --build "$dir" -j"$jobs"
  fi
done
