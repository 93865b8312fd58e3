#!/usr/bin/env bash
# Shows the engine's demo scene "Night" in the scene viewer under Wine, as on a
# fresh Debian 12 machine as root: installs what is missing, builds the
# dependencies and the 64-bit viewer, then runs it on the current X display,
# or on a virtual display when there is none. It writes screenshots and prints
# their paths.
#   VELORAN_VIEW_SECONDS  how long to show the scene (default 12 on a virtual
#                         display; on a real display until Escape or the window
#                         closes unless this is set)
#   VELORAN_VIEW_DIR      where the screenshots go (default <checkout>/build/view)
#   VELORAN_VIEW_SCENE    the scene folder under engine/data/Scenes (default Night)
#   WINEPREFIX            the Wine prefix (default ~/.veloran-wine)
# In the window: X shows the tuning editor, Q and A move its cursor, W and S
# step a value, digits and Enter type one; Escape ends. A left click picks the
# object under the pointer (again: what lies behind it) and shows its outline
# and description; a right click hides or shows the picked object.
#   tools/view-scene.sh --bench [options]   runs the scene benchmarks instead
#   (engine_scene_bench; its options are at the top of SceneBench.cpp) and
#   prints their numbers.
set -euo pipefail
bench=0
if [ "${1:-}" = --bench ]; then
  bench=1
  shift
fi
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VELORAN_BUILD_DIR:-$root/build}
out=${VELORAN_VIEW_DIR:-$build/view}
scene=${VELORAN_VIEW_SCENE:-Night}
seconds=${VELORAN_VIEW_SECONDS:-}

"$root/tools/install-packages.sh"
"$root/tools/build-deps.sh"
VELORAN_ARCHS=x86_64 VELORAN_TARGETS="scene_viewer engine_scene_bench" "$root/tools/build.sh"

viewer="$build/win64/tests/engine_viewer/scene_viewer.exe"
export WINEPREFIX=${WINEPREFIX:-$HOME/.veloran-wine} WINEARCH=win64 WINEDEBUG=${WINEDEBUG:--all}
mkdir -p "$out"
rm -f "$out"/frame*.bmp "$out"/frame*.png

# shellcheck source=wine-prefix.sh
. "$root/tools/wine-prefix.sh"
veloran_xvfb_pid=
cleanup() { [ -n "$veloran_xvfb_pid" ] && kill "$veloran_xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT

veloran_display_prepare
virtual=$veloran_virtual
veloran_prefix_prepare

winpath() { echo "Z:$(cd "$1" && pwd)" | sed 's|/|\\|g'; }
data=$(winpath "$root/engine/data")

if [ $bench = 1 ]; then
  wine "$build/win64/tests/engine_viewer/engine_scene_bench.exe" --data "$data\\Scenes\\$scene" \
    --data "$data\\Effects" --data "$data\\Textures" --tuning "$data\\Scenes\\$scene\\$scene.tuning" \
    --material-set "$scene" "$@" </dev/null 2>/dev/null | tr -d '\r'
  exit "${PIPESTATUS[0]}"
fi

# About 25 frames a second on the virtual display; screenshots spread over the run.
args=(--data "$data\\Scenes\\$scene" --data "$data\\Effects" --data "$data\\Textures" --fonts "$data\\Fonts"
      --tuning "$data\\Scenes\\$scene\\$scene.tuning" --material-set "$scene" --scene "$scene.scn"
      --out "$(winpath "$out")" --overlay)
if [ $virtual = 1 ] || [ -n "$seconds" ]; then
  frames=$(( ${seconds:-12} * 25 ))
  args+=(--frames "$frames" --step 0.04)
  for i in 1 2 3 4; do args+=(--screenshot $(( frames * i / 5 ))); done
else
  echo "Escape ends the viewer; X shows the tuning editor"
  args+=(--screenshot 50 --screenshot 250)
fi

shots=()
while read -r word path _; do
  [ "$word" = screenshot ] || continue
  unix=$(echo "$path" | sed 's|^Z:||; s|\\|/|g')
  png="${unix%.bmp}.png"
  /usr/bin/convert "$unix" "$png" && rm -f "$unix" && shots+=("$png")
done < <(wine "$viewer" "${args[@]}" </dev/null 2>/dev/null | tr -d '\r')

[ ${#shots[@]} -gt 0 ] || { echo "the viewer wrote no screenshot" >&2; exit 1; }
printf 'screenshot: %s\n' "${shots[@]}"
