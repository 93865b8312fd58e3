#!/usr/bin/env bash
# Runs the 64-bit scene viewer on the Night scene with FOLDER mounted in front
# of the scene's own data and prints what it measured (load time, slowest and
# fastest frame, deletion, peak memory) and the log's size:
#   tests/engine_viewer/attack/run-viewer.sh FOLDER [FRAMES] [viewer options...]
# The generator scripts beside it write FOLDER. Uses VELORAN_BUILD_DIR (the
# viewer must be built: VELORAN_TARGETS=scene_viewer tools/build.sh) and a Wine
# prefix of its own under /tmp unless WINEPREFIX is set; VELORAN_VIEWER names
# another viewer program.
set -uo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${VELORAN_BUILD_DIR:-$root/build}
front=$1
frames=${2:-10}
shift $(( $# >= 2 ? 2 : 1 ))
viewer=${VELORAN_VIEWER:-$build/win64/tests/engine_viewer/scene_viewer.exe}
export WINEPREFIX=${WINEPREFIX:-/tmp/veloran-attack-wine} WINEARCH=win64 WINEDEBUG=-all
# shellcheck source=../../../tools/wine-prefix.sh
. "$root/tools/wine-prefix.sh"
veloran_xvfb_pid=
cleanup() { [ -n "$veloran_xvfb_pid" ] && kill "$veloran_xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT
DISPLAY= veloran_display_prepare >/dev/null
veloran_prefix_prepare
winpath() { echo "Z:$(cd "$1" && pwd)" | sed 's|/|\\|g'; }
data=$(winpath "$root/engine/data")
out=$(mktemp -d)
log="$out/viewer.log"
start=$(date +%s.%N)
/usr/bin/time -f "host: %e s wall, %M KB max resident" timeout 600 wine "$viewer" --data "$(winpath "$front")" \
  --data "$data\\Scenes\\Night" --data "$data\\Effects" --data "$data\\Textures" --fonts "$data\\Fonts" \
  --tuning "$data\\Scenes\\Night\\Night.tuning" --material-set Night --scene Night.scn \
  --frames "$frames" --step 0.04 --out "$(winpath "$out")" --log "$(winpath "$out")\\viewer.log" "$@" \
  </dev/null 2>&1 | tr -d '\r' | grep -v '^screenshot'
echo "exit ${PIPESTATUS[0]}, $(echo "$(date +%s.%N) - $start" | bc) s"
[ -f "$log" ] && echo "log: $(wc -c <"$log") bytes, $(wc -l <"$log") lines" && grep -m5 -i "error\|left out\|stopped" "$log" | cut -c1-200
rm -rf "$out"
