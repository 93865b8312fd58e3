#!/usr/bin/env bash
# Runs the screensaver (Veloran Screensaver.exe) under Wine, as on a fresh Debian 12
# machine as root: installs what is missing, builds the dependencies and the
# 64-bit player, then plays it on the current X display, or on a virtual display
# when there is none. It writes a few screenshots and prints their paths.
#   VELORAN_RUN_SECONDS  how long to play (default 12 on a virtual display; on a real
#                        display the run ends on a key or a click unless this is set)
#   VELORAN_RUN_DIR      where the screenshots go (default <checkout>/build/run)
#   WINEPREFIX           the Wine prefix (default ~/.veloran-wine); the player's
#                        analytics are switched off in it
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VELORAN_BUILD_DIR:-$root/build}
dist=${VELORAN_DIST_ROOT:-$root/dist}/win64
out=${VELORAN_RUN_DIR:-$build/run}
seconds=${VELORAN_RUN_SECONDS:-}

"$root/tools/install-packages.sh"
"$root/tools/build-deps.sh"
VELORAN_ARCHS=x86_64 VELORAN_TARGETS="${VELORAN_TARGETS:-player gameswf veloran_driver}" "$root/tools/build.sh"

player="$dist/Veloran Screensaver.exe"
driver="$build/win64/tests/tools/veloran_driver.exe"
export WINEPREFIX=${WINEPREFIX:-$HOME/.veloran-wine} WINEARCH=win64 WINEDEBUG=${WINEDEBUG:--all}
mkdir -p "$out"
rm -f "$out"/screenshot-*.png

# shellcheck source=wine-prefix.sh
. "$root/tools/wine-prefix.sh"
veloran_xvfb_pid=
cleanup() {
  [ -n "$veloran_xvfb_pid" ] && kill "$veloran_xvfb_pid" 2>/dev/null || true
  rm -rf "${scratch:-}"
}
trap cleanup EXIT

veloran_display_prepare
virtual=$veloran_virtual

# The prefix, with the programs' analytics switched off in it.
veloran_prefix_prepare

# The player reads a Veloran.swf in its current folder before its own movie: run it from an empty one.
scratch=$(mktemp -d)
(cd "$scratch" && exec wine "$player" </dev/null >/dev/null 2>&1) &
wine_pid=$!

if ! wine "$driver" wait-window "Direct3D Window" 120000 </dev/null >/dev/null 2>&1; then
  echo "the player did not open its window" >&2
  exit 1
fi
sleep 4
shots=()
for i in 1 2 3; do
  shot="$out/screenshot-$i.png"
  import -window root "$shot"
  shots+=("$shot")
  sleep 2
done

if [ $virtual = 1 ] || [ -n "$seconds" ]; then
  sleep "${seconds:-12}"
  wine "$driver" signal-event "Merrowgate Screensaver event" </dev/null >/dev/null 2>&1 || true
else
  echo "press a key or click to end the screensaver"
fi
wait "$wine_pid" || true

log="$WINEPREFIX/drive_c/windows/system32/Veloran.log"
[ -f "$log" ] && echo "log: $log" && grep -a "FPS" "$log" | tail -1 || true
printf 'screenshot: %s\n' "${shots[@]}"
