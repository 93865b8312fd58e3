# Sourced by the scripts that run the programs for people (tools/run.sh):
# `veloran_prefix_prepare` makes the Wine prefix $WINEPREFIX when it is missing,
# starts its server, and switches the programs' analytics off in it, so trying
# the product never calls the analytics service. (The test and benchmark
# scripts use tools/test-env.sh, which points the programs at a closed local
# port instead.)

veloran_prefix_prepare() {
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "preparing the Wine prefix $WINEPREFIX"
    WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i </dev/null >/dev/null 2>&1
  fi
  wineserver -p </dev/null >/dev/null 2>&1 || true
  # The maker key's DisableAnalytics: its presence is what the programs look at.
  wine reg add 'HKLM\Software\Merrowgate' /v DisableAnalytics /t REG_SZ /d 1 /f </dev/null >/dev/null 2>&1
}
