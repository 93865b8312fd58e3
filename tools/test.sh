#!/usr/bin/env bash
# Runs every test on a fresh Debian 12 machine as root: installs what is missing,
# builds the dependencies and both architectures, starts a private Wine prefix,
# an Xvfb display and a PulseAudio null sink, runs ctest under Wine, stops them.
# Arguments go to ctest (for example -R Foundation).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VELORAN_BUILD_DIR:-$root/build}

"$root/tools/install-packages.sh"
"$root/tools/build-deps.sh"
"$root/tools/build.sh"

# shellcheck source=test-env.sh
. "$root/tools/test-env.sh"
trap veloran_env_stop EXIT
veloran_env_start

ctest --test-dir "$build/win64" --output-on-failure --timeout 300 -j"${VELORAN_TEST_JOBS:-$(nproc)}" "$@"
