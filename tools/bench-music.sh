#!/usr/bin/env bash
# Benchmark, not a test: what the music costs the player. The player's CPU time
# over 20 s of its frame loop with the built-in music playing, against the same
# with DisableMusic 1, on a virtual display under Wine with a null sound sink.
# Prints both and the difference as a share of one core; the goal is under 2 %.
# The measurement starts 4 s after the player's window appears, once the music's
# start-up fade is over. The player's drawing costs far more than its music and
# varies from run to run by more than the music costs, so the script also
# measures the music alone: tests/audio's music_bench plays the built-in track
# through the music player as the player does, against the same loop without
# sound, 20 s each; that difference is the sharper figure.
# VELORAN_BENCH_ROUNDS=n alternates n runs of each and averages them (default 1).
# VELORAN_BUILD_DIR and VELORAN_DIST_ROOT as for tools/build.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VELORAN_BUILD_DIR:-$root/build}
dist=${VELORAN_DIST_ROOT:-$root/dist}/win64
seconds=20
rounds=${VELORAN_BENCH_ROUNDS:-1}

VELORAN_ARCHS=x86_64 VELORAN_TARGETS="player gameswf veloran_driver music_bench" "$root/tools/build.sh" >/dev/null
driver="$build/win64/tests/tools/veloran_driver.exe"
bench="$build/win64/tests/audio/music_bench.exe"

# shellcheck source=test-env.sh
. "$root/tools/test-env.sh"
trap veloran_env_stop EXIT
veloran_env_start

key='HKLM\Software\Merrowgate\Veloran Screensaver'
ticks=$(getconf CLK_TCK)
# CPU seconds (user + system) the Linux process has used so far.
cpu_of() { awk -v t="$ticks" '{ printf "%.3f", ($14 + $15) / t }' "/proc/$1/stat"; }
# The same for the threads of Wine's own sound driver and mixer in the process.
driver_cpu_of() {
  local total=0 task
  for task in /proc/"$1"/task/*; do
    case $(cat "$task/comm" 2>/dev/null) in
      winepulse*|wine_dsound*) total=$((total + $(awk '{ print $14 + $15 }' "$task/stat"))) ;;
    esac
  done
  awk -v n="$total" -v t="$ticks" 'BEGIN { printf "%.3f", n / t }'
}
# The Linux process of the Windows program whose command line matches $1, in
# this run's own Wine prefix (other runs may have programs of the same name).
wine_pid() {
  local pid i
  for i in $(seq 200); do
    for pid in $(pgrep -f "$1" || true); do
      if tr '\0' '\n' < "/proc/$pid/environ" 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX"; then
        echo "$pid"
        return
      fi
    done
    sleep 0.1
  done
  return 1
}

# One run of the player with DisableMusic set to $1; prints its CPU seconds.
run_player() {
  wine reg add "$key" /v DisableMusic /t REG_SZ /d "2: $1" /f >/dev/null 2>&1
  local scratch pid before after
  scratch=$(mktemp -d)
  (cd "$scratch" && exec wine "$dist/Veloran Screensaver.exe" </dev/null >/dev/null 2>&1) &
  local job=$!
  wine "$driver" wait-window "Direct3D Window" 120000 >/dev/null 2>&1
  pid=$(wine_pid "Veloran Screensaver.exe")
  sleep 4
  before=$(cpu_of "$pid")
  sleep "$seconds"
  after=$(cpu_of "$pid")
  wine "$driver" signal-event "Merrowgate Screensaver event" >/dev/null 2>&1 || true
  wait "$job" || true
  rm -rf "$scratch"
  awk -v a="$after" -v b="$before" 'BEGIN { printf "%.3f", a - b }'
}

# One run of music_bench in mode $1; prints its CPU seconds over `seconds`,
# from 4 s after its start.
# The CPU seconds of Wine's sound threads in that run go to $driver_file.
run_bench() {
  local pid job before after driver_before driver_after
  (exec wine "$bench" $((seconds + 6)) "$1" </dev/null >/dev/null 2>&1) &
  job=$!
  pid=$(wine_pid "music_bench.exe")
  sleep 4
  before=$(cpu_of "$pid")
  driver_before=$(driver_cpu_of "$pid")
  sleep "$seconds"
  after=$(cpu_of "$pid")
  driver_after=$(driver_cpu_of "$pid")
  wait "$job" || true
  awk -v a="$driver_after" -v b="$driver_before" 'BEGIN { printf "%.3f", a - b }' > "$driver_file"
  awk -v a="$after" -v b="$before" 'BEGIN { printf "%.3f", a - b }'
}
driver_file=$(mktemp)

sum() { awk -v a="$1" -v b="$2" 'BEGIN { print a + b }'; }

player_music=0 player_silent=0 bench_music=0 bench_silent=0 bench_driver=0
for round in $(seq "$rounds"); do
  pm=$(run_player 0)
  ps=$(run_player 1)
  bm=$(run_bench music)
  bd=$(cat "$driver_file")
  bs=$(run_bench silent)
  echo "round $round: player ${pm} s with music, ${ps} s without;" \
       "music alone ${bm} s (Wine's sound threads ${bd} s), ${bs} s without"
  bench_driver=$(sum "$bench_driver" "$bd")
  player_music=$(sum "$player_music" "$pm")
  player_silent=$(sum "$player_silent" "$ps")
  bench_music=$(sum "$bench_music" "$bm")
  bench_silent=$(sum "$bench_silent" "$bs")
done
wine reg delete "$key" /v DisableMusic /f >/dev/null 2>&1 || true
rm -f "$driver_file"

awk -v pm="$player_music" -v ps="$player_silent" -v bm="$bench_music" -v bs="$bench_silent" \
    -v bd="$bench_driver" -v r="$rounds" -v t="$seconds" 'BEGIN {
  printf "player CPU over %d s: with music %.3f s, with DisableMusic 1 %.3f s: %.2f %% of one core\n",
         t, pm / r, ps / r, (pm - ps) / r / t * 100
  printf "music alone over %d s: %.3f s, without sound %.3f s: %.2f %% of one core (goal under 2 %%)\n",
         t, bm / r, bs / r, (bm - bs) / r / t * 100
  printf "  of which Wine'"'"'s sound driver and mixer threads: %.2f %%, the program'"'"'s own: %.2f %%\n",
         bd / r / t * 100, (bm - bd - bs) / r / t * 100
}'
