#!/usr/bin/env bash
# Benchmark, not a test: how long "Veloran Screensaver.scr /c" takes until its
# settings dialog is up, and "/s" until the player's window is up, measured side
# by side with a minimal Win32 dialog program under the same Wine on a virtual
# display. Prints the medians and each one's ratio to the minimal dialog (the
# goal is at most 1.5). The /s part runs when the player builds.
#   VELORAN_BENCH_ROUNDS  rounds of measurements (default 7)
#   VELORAN_BUILD_DIR, VELORAN_DIST_ROOT  as for tools/build.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VELORAN_BUILD_DIR:-$root/build}
dist=${VELORAN_DIST_ROOT:-$root/dist}/win64
rounds=${VELORAN_BENCH_ROUNDS:-7}

"$root/tools/install-packages.sh"
"$root/tools/build-deps.sh"
VELORAN_ARCHS=x86_64 VELORAN_TARGETS="saver saver_bench_dialog saver_bench_driver" "$root/tools/build.sh"
with_player=0
if [ -f "$root/player/CMakeLists.txt" ] &&
   VELORAN_ARCHS=x86_64 VELORAN_TARGETS="player" "$root/tools/build.sh" >/dev/null 2>&1 &&
   [ -f "$dist/Veloran Screensaver.exe" ]; then
  with_player=1
fi

# shellcheck source=test-env.sh
. "$root/tools/test-env.sh"
trap veloran_env_stop EXIT
veloran_env_start

windows_path() { printf 'Z:%s' "$1" | sed 's|/|\\|g'; }
scr=$(windows_path "$dist/Veloran Screensaver.scr")
dialog=$(windows_path "$build/win64/tests/saver/saver_bench_dialog.exe")
subjects=(minimal-dialog "\"$dialog\"" "#32770" settings-dialog "\"$scr\" /c" "#32770")
if [ "$with_player" = 1 ]; then
  wine reg add 'HKLM\Software\Merrowgate\Veloran Screensaver' /v AppPath /t REG_SZ \
    /d "$(windows_path "$dist")" /f >/dev/null 2>&1
  subjects+=(screensaver "\"$scr\" /s" "Direct3D Window")
else
  echo "the player does not build here: /s is not measured"
fi

results=$VELORAN_TEST_TMP/bench.txt
wine "$build/win64/tests/saver/saver_bench_driver.exe" "$rounds" "${subjects[@]}" </dev/null | tr -d '\r' | tee "$results"
awk '$2 == "median" { median[$1] = $3 }
     END {
       base = median["minimal-dialog"]
       if (base <= 0) { print "no time for the minimal dialog"; exit 1 }
       for (name in median) if (name != "minimal-dialog")
         printf "%s / minimal-dialog = %.2f (goal 1.5)\n", name, median[name] / base
     }' "$results"
