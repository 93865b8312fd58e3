#!/usr/bin/env bash
# Runs every input of the regression corpus of each named target once (default:
# every target) and fails when any of them crashes, leaks or trips a sanitizer.
# The targets must be built (tools/fuzz/build.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
dir=${VELORAN_BUILD_DIR:-$root/build}/fuzz
if [ $# -eq 0 ]; then
  set -- $(ls "$root/tools/fuzz/targets" | sed -n 's/\.cmake$//p')
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
for target in "$@"; do
  program=$dir/$target
  corpus=$root/tools/fuzz/corpus/$target
  if [ ! -x "$program" ]; then
    echo "$target: not built (tools/fuzz/build.sh)"; status=1; continue
  fi
  if [ ! -d "$corpus" ] || [ -z "$(ls -A "$corpus")" ]; then
    echo "$target: no regression corpus in $corpus"; status=1; continue
  fi
  start=$(date +%s%N)
  # shellcheck disable=SC2046
  if "$program" -runs=0 $("$root/tools/fuzz/limits.sh" "$target") -rss_limit_mb=2560 \
      -artifact_prefix="$scratch/" "$corpus" \
      >"$scratch/$target.log" 2>&1; then
    echo "$target: $(ls "$corpus" | wc -l) inputs replayed in $((($(date +%s%N) - start) / 1000000)) ms"
  else
    echo "$target: an input of the regression corpus fails:"
    grep -E "ERROR|SUMMARY|Running|runtime error|^[a-z]+: " "$scratch/$target.log" | head -n 20
    status=1
  fi
done
exit $status
