# Sourced by the scripts that run the programs for people (tools/run.sh,
# tools/view-scene.sh):
# `veloran_display_prepare` keeps the current X display when it can be read
# back, else starts a virtual one (Xvfb) and exports DISPLAY; it sets
# veloran_virtual to 1 for a virtual display (0 otherwise) and veloran_xvfb_pid,
# which the caller ends when it is done.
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

veloran_display_prepare() {
  veloran_virtual=0
  veloran_xvfb_pid=
  if [ -n "${DISPLAY:-}" ] && /usr/bin/import -window root png:/dev/null 2>/dev/null; then
    return 0
  fi
  local n=90
  while [ -e /tmp/.X$n-lock ] || [ -e /tmp/.X11-unix/X$n ]; do n=$((n + 1)); done
  Xvfb :$n -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  veloran_xvfb_pid=$!
  export DISPLAY=:$n
  local i
  for i in $(seq 50); do [ -e /tmp/.X11-unix/X$n ] && break; sleep 0.1; done
  veloran_virtual=1
  echo "virtual display $DISPLAY"
}
