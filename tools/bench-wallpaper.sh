#!/usr/bin/env bash
# Benchmark of the animated wallpaper at rest: while stopped from its menu and
# while paused for a screensaver, it should draw no frame and use under 1 % of
# one core. Prints both figures for each state. Not a test: it only measures.
#   VELORAN_BUILD_DIR   build root (default: <checkout>/build), x86_64 build used
#   VELORAN_DIST_ROOT   where dist/win64 is (default: <checkout>/dist)
#   BENCH_SECONDS       length of each measurement (default 20)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VELORAN_BUILD_DIR:-$root/build}/win64
player=${VELORAN_DIST_ROOT:-$root/dist}/win64/"Veloran Screensaver.exe"
shell=$build/tests/fakeshell/veloran_fakeshell.exe
driver=$build/tests/tools/veloran_driver.exe
seconds=${BENCH_SECONDS:-20}
for f in "$player" "$shell" "$driver"; do
  [ -f "$f" ] || { echo "missing $f: build player, veloran_fakeshell and veloran_driver first" >&2; exit 1; }
done

. "$root/tools/test-env.sh"
veloran_env_start
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  veloran_env_stop
}
trap cleanup EXIT

log=$WINEPREFIX/drive_c/windows/system32/Veloran.log
logtext() { tr -d '\0\r' < "$log" 2>/dev/null || true; }
wait_log() {  # text timeout
  local i
  for i in $(seq $(($2 * 10))); do logtext | grep -q "$1" && return 0; sleep 0.1; done
  echo "timed out waiting for \"$1\"" >&2; return 1
}
last_number() { logtext | grep -o "$1 [0-9]*" | tail -1 | grep -o '[0-9]*$'; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

wine "$shell" --windows 10.0.19045 >/dev/null 2>&1 &
pids+=($!)
wine "$driver" wait-window Progman 20000 >/dev/null
wine "$player" /w >/dev/null 2>&1 &
pids+=($!)
wait_log "Register power setting notifications SUCCESSFUL" 120
# The Windows process of the player, as Linux sees it.
ppid=$(pgrep -n -f "Veloran Screensaver.exe /w")
hz=$(getconf CLK_TCK)
sleep 3

measure() {  # label; prints frames and CPU share of the state that has just begun
  local label=$1 frames_before=$2 frames_after=$3 ticks=$4
  awk -v l="$label" -v f=$((frames_after - frames_before)) -v t="$ticks" -v hz="$hz" -v s="$seconds" \
    'BEGIN { printf "%-8s frames drawn: %d   CPU: %.2f %% of one core over %d s\n", l, f, 100 * t / hz / s, s }'
}

# Stopped from the menu.
wine "$shell" --command 1003 >/dev/null 2>&1 || true
wait_log "Wallpaper stopped after" 10
before=$(last_number "Wallpaper stopped after")
t0=$(cpu_ticks "$ppid"); sleep "$seconds"; t1=$(cpu_ticks "$ppid")
wine "$shell" --command 1002 >/dev/null 2>&1 || true
wait_log "Wallpaper started after" 10
after=$(last_number "Wallpaper started after")
measure stopped "$before" "$after" $((t1 - t0))

# Paused for a screensaver: the screensaver's mutex held, the pause event set.
sleep 2
wine "$driver" hold-mutex "Merrowgate Screensaver mutex" $((seconds + 8)) >/dev/null 2>&1 &
pids+=($!)
sleep 2
wine "$driver" signal-event "Merrowgate Animated Wallpaper pause event" >/dev/null
wait_log "Wallpaper paused for a screensaver" 10
before=$(last_number "Wallpaper paused for a screensaver after")
t0=$(cpu_ticks "$ppid"); sleep "$seconds"; t1=$(cpu_ticks "$ppid")
wait_log "Wallpaper resumed after the screensaver" $((seconds + 20))
after=$(last_number "Wallpaper resumed after the screensaver at")
measure paused "$before" "$after" $((t1 - t0))

wine "$shell" --command 1001 >/dev/null 2>&1 || true
sleep 3
