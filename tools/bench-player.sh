#!/usr/bin/env bash
# The player's speed: its CPU time over 20 s of playing the built-in movie at 25
# frames a second, against a bare Direct3D 9 clear-and-present loop paced the same
# way (tests/playerbench), one run each, on a virtual display under Wine. Prints
# both times and their ratio; the goal is a ratio of at most 2.0.
# VELORAN_BUILD_DIR and VELORAN_DIST_ROOT as for tools/build.sh;
# VELORAN_BENCH_MOVIE=<file.swf> measures that movie instead of the built-in one.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VELORAN_BUILD_DIR:-$root/build}
dist=${VELORAN_DIST_ROOT:-$root/dist}/win64
seconds=20

VELORAN_ARCHS=x86_64 VELORAN_TARGETS="player gameswf veloran_driver player_bench" "$root/tools/build.sh" >/dev/null
driver="$build/win64/tests/tools/veloran_driver.exe"
bench="$build/win64/tests/playerbench/player_bench.exe"

# shellcheck source=test-env.sh
. "$root/tools/test-env.sh"
trap veloran_env_stop EXIT
veloran_env_start

ticks=$(getconf CLK_TCK)
# CPU seconds (user + system) the Linux process has used so far.
cpu_of() { awk -v t="$ticks" '{ printf "%.3f", ($14 + $15) / t }' "/proc/$1/stat"; }

# Measures `seconds` of a running program, starting once its window exists and
# one more second has passed.
measure() {
  local pid=$1 class=$2
  wine "$driver" wait-window "$class" 120000 >/dev/null 2>&1
  sleep 1
  local before after
  before=$(cpu_of "$pid")
  sleep "$seconds"
  after=$(cpu_of "$pid")
  awk -v a="$after" -v b="$before" 'BEGIN { printf "%.3f", a - b }'
}

scratch=$(mktemp -d)
[ -n "${VELORAN_BENCH_MOVIE:-}" ] && cp "$VELORAN_BENCH_MOVIE" "$scratch/Veloran.swf"
(cd "$scratch" && exec wine "$dist/Veloran Screensaver.exe" </dev/null >/dev/null 2>&1) &
player_pid=$!
player_cpu=$(measure $player_pid "Direct3D Window")
wine "$driver" signal-event "Merrowgate Screensaver event" >/dev/null 2>&1 || true
wait $player_pid || true
grep -a "FPS" "$WINEPREFIX/drive_c/windows/system32/Veloran.log" | tail -1 || true
rm -rf "$scratch"

wine "$bench" $((seconds + 15)) </dev/null >/dev/null 2>&1 &
bench_pid=$!
bench_cpu=$(measure $bench_pid "Veloran Bench Window")
kill $bench_pid 2>/dev/null || true
wait $bench_pid 2>/dev/null || true

echo "player CPU over ${seconds} s: ${player_cpu} s"
echo "bare loop CPU over ${seconds} s: ${bench_cpu} s"
awk -v p="$player_cpu" -v b="$bench_cpu" 'BEGIN { printf "ratio: %.2f (goal at most 2.0)\n", (b > 0 ? p / b : 0) }'
