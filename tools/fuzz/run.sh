#!/usr/bin/env bash
# Fuzzes one target for a given time: tools/fuzz/run.sh TARGET SECONDS [--merge]
# Starts from the target's regression corpus (tools/fuzz/corpus/TARGET) and keeps
# what it finds in build/fuzz/work/TARGET. A crash, leak, sanitizer report or
# timeout is written to build/fuzz/findings/TARGET/. With --merge the inputs
# that reach code the regression corpus does not are added to it, for
# committing. Ends with one line: executions and findings.
# Extra libFuzzer options can come in VELORAN_FUZZ_OPTIONS.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
dir=${VELORAN_BUILD_DIR:-$root/build}/fuzz
target=${1:?usage: run.sh TARGET SECONDS [--merge]}
seconds=${2:?usage: run.sh TARGET SECONDS [--merge]}
merge=${3:-}

"$root/tools/fuzz/build.sh" "$target" >/dev/null
limits=$("$root/tools/fuzz/limits.sh" "$target")
corpus=$root/tools/fuzz/corpus/$target
work=$dir/work/$target
findings=$dir/findings/$target
mkdir -p "$corpus" "$work" "$findings"
log=$dir/work/$target.log

# A finding stops a run; the next run goes on from the corpus, so runs repeat
# until the time is used up.
executions=0
found=0
end=$((SECONDS + seconds))
while [ $SECONDS -lt $end ]; do
  # shellcheck disable=SC2086
  if "$dir/$target" -max_total_time=$((end - SECONDS)) $limits -rss_limit_mb=2560 \
      -print_final_stats=1 -artifact_prefix="$findings/" ${VELORAN_FUZZ_OPTIONS:-} \
      "$work" "$corpus" >"$log" 2>&1; then
    :
  else
    found=$((found + 1))
    echo "finding in $target:" >&2
    grep -E "ERROR|SUMMARY|Test unit written|runtime error|: [a-z ]+$" "$log" | head -n 8 >&2 || true
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n1)
  executions=$((executions + ${runs:-0}))
  [ $found -ge 20 ] && break
done

if [ "$merge" = --merge ]; then
  "$dir/$target" -merge=1 $limits -rss_limit_mb=2560 "$corpus" "$work" >"$dir/work/$target-merge.log" 2>&1
fi
echo "$target: $executions executions in $seconds s, $found findings (kept in $findings), corpus $(ls "$corpus" | wc -l) files"
