#!/usr/bin/env bash
# Runs the Wine wrapper against a stand-in `wine` that plays back a scripted series
# of runs, and checks the exit code the wrapper reports and how often it ran.
# Usage: wine-run-test.sh <path of wine-run.sh>
set -u
runner=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The stand-in: each call takes the next line of $work/script. A line is
#   <output kind> <stderr kind> <how it ends>
# output kind: passed | failed | none; stderr kind: clean | loader;
# how it ends: an exit code, or "segv" / "kill" for death by SIGSEGV / SIGKILL.
mkdir "$work/bin"
cat >"$work/bin/wine" <<'STANDIN'
#!/usr/bin/env bash
n=$(($(cat "$VELORAN_STANDIN/calls" 2>/dev/null || echo 0) + 1))
echo "$n" >"$VELORAN_STANDIN/calls"
read -r output stderr ending < <(sed -n "${n}p" "$VELORAN_STANDIN/script")
case $output in
  passed) printf '[ RUN      ] A.B\n[       OK ] A.B (1 ms)\n[  PASSED  ] 1 test.\n' ;;
  failed) printf '[ RUN      ] A.B\n[  FAILED  ] A.B (1 ms)\n[  FAILED  ] 1 test, listed below:\n' ;;
esac
[ "$stderr" = loader ] && echo "Inconsistency detected by ld.so: dl-fini.c: 10: _dl_fini: Assertion failed!" >&2
case $ending in
  segv) kill -SEGV $$ ;;
  kill) kill -KILL $$ ;;
esac
exit "$ending"
STANDIN
chmod +x "$work/bin/wine"

failures=0
# name | script lines (';' between runs) | expected exit code | expected runs
cases=(
  "clean pass|passed clean 0|0|1"
  "failing tests|failed clean 1|1|1"
  "crash in the program|failed clean 5|5|1"
  "segfault at exit after a pass|passed clean segv|0|1"
  "segfault after failing tests|failed clean segv|139|1"
  "killed at exit after a pass|passed clean kill|0|1"
  "killed after failing tests|failed clean kill|137|1"
  "segfault before any output, then a pass|none clean segv;passed clean 0|0|2"
  "loader fault after a pass|passed loader 127|0|1"
  "loader fault, then a pass|failed loader 127;passed clean 0|0|2"
  "never started, then a pass|none clean 1;passed clean 0|0|2"
  "never started three times|none clean 1;none clean 1;none clean 1|1|3"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name script expected_rc expected_runs <<<"$entry"
  tr ';' '\n' <<<"$script" >"$work/script"
  rm -f "$work/calls"
  PATH="$work/bin:$PATH" VELORAN_STANDIN=$work bash "$runner" program.exe >/dev/null 2>&1
  rc=$?
  runs=$(cat "$work/calls")
  if [ "$rc" != "$expected_rc" ] || [ "$runs" != "$expected_runs" ]; then
    echo "FAILED: $name: exit $rc after $runs runs, expected exit $expected_rc after $expected_runs"
    failures=$((failures + 1))
  else
    echo "ok: $name"
  fi
done
[ "$failures" -eq 0 ]
