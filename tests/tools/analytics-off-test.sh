#!/usr/bin/env bash
# Trying the product never calls the analytics service: every script under
# tools/ that runs programs under Wine either uses the test set-up (which points
# the programs at a closed local port) or prepares its prefix with the
# programs' analytics switched off; and that preparation does switch them off.
#   $1  the checkout
set -u
root=$1
status=0

# A line that runs Wine: the command with a program, not the package's name.
runs_wine='(^|[;&|({]|\$\(|exec)[[:space:]]*wine(64)?[[:space:]]+(["$/~.]|cmd|reg|start|explorer)'
while IFS= read -r script; do
  case "$script" in
    */tools/test-env.sh|*/tools/wine-prefix.sh) continue ;;   # they set it up
    */tools/wine-run.sh) continue ;;                          # ctest's wrapper, under test-env
  esac
  grep -Eq "$runs_wine" "$script" || continue
  if ! grep -q 'veloran_env_start' "$script" && ! grep -q 'veloran_prefix_prepare' "$script"; then
    echo "runs programs with the analytics as the prefix has them: ${script#"$root"/}"
    status=1
  fi
done < <(find "$root/tools" -name '*.sh' | sort)

# The preparation on a prefix of its own, made afresh.
scratch=$(mktemp -d /tmp/veloran-prefix-test.XXXXXX)
(
  export WINEPREFIX=$scratch/prefix WINEARCH=win64 WINEDEBUG=-all
  unset VELORAN_ANALYTICS_SERVER
  # shellcheck source=../../tools/wine-prefix.sh
  . "$root/tools/wine-prefix.sh"
  veloran_prefix_prepare >/dev/null || { echo "the preparation failed"; exit 1; }
  answer=$(wine reg query 'HKLM\Software\Merrowgate' /v DisableAnalytics </dev/null 2>/dev/null | tr -d '\r')
  wineserver -k >/dev/null 2>&1
  echo "$answer" | grep -Eq 'DisableAnalytics[[:space:]]+REG_SZ' ||
    { echo "no DisableAnalytics text in the prepared prefix: $answer"; exit 1; }
) || status=1
rm -rf "$scratch"
exit $status
