#!/usr/bin/env bash
# Builds the native fuzz targets (clang, libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) into build/fuzz: one program per target, named
# like the target. Arguments name the targets to build (default: all).
# VELORAN_BUILD_DIR  build root (default: <checkout>/build)
# VELORAN_JOBS       parallel compile jobs (default: all cores)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
dir=${VELORAN_BUILD_DIR:-$root/build}/fuzz
export CCACHE_DIR=${CCACHE_DIR:-${VELORAN_DEPS:-/var/cache/veloran-deps}/ccache}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}

if [ ! -f "$dir/build.ninja" ]; then
  cmake -S "$root/tools/fuzz" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
fi
if [ $# -gt 0 ]; then
  cmake --build "$dir" -j"${VELORAN_JOBS:-$(nproc)}" --target "$@"
else
  cmake --build "$dir" -j"${VELORAN_JOBS:-$(nproc)}"
fi
