# Sourced: starts what the tests need and exports it; `veloran_env_stop` ends it.
#   a private Wine prefix (64-bit), an Xvfb display, a PulseAudio null sink.
# Exports WINEPREFIX, DISPLAY, XDG_RUNTIME_DIR, VELORAN_TEST_TMP.

veloran_env_start() {
  VELORAN_TEST_TMP=$(mktemp -d /tmp/veloran-test.XXXXXX)
  export VELORAN_TEST_TMP
  export WINEPREFIX=$VELORAN_TEST_TMP/prefix WINEARCH=win64 WINEDEBUG=-all
  export XDG_RUNTIME_DIR=$VELORAN_TEST_TMP/xdg
  # The programs' analytics hits stay on this machine: a closed local port,
  # unless a test points them at a server of its own.
  export VELORAN_ANALYTICS_SERVER=127.0.0.1:9
  mkdir -m 700 -p "$XDG_RUNTIME_DIR"

  local n=90
  while [ -e /tmp/.X$n-lock ] || [ -e /tmp/.X11-unix/X$n ]; do n=$((n + 1)); done
  Xvfb :$n -screen 0 1280x1024x24 -nolisten tcp >"$VELORAN_TEST_TMP/xvfb.log" 2>&1 &
  VELORAN_XVFB_PID=$!
  export DISPLAY=:$n
  local i
  for i in $(seq 50); do [ -e /tmp/.X11-unix/X$n ] && break; sleep 0.1; done

  pulseaudio --daemonize=yes --exit-idle-time=-1 -n \
    --load="module-null-sink sink_name=nullsink" \
    --load="module-native-protocol-unix" >"$VELORAN_TEST_TMP/pulse.log" 2>&1 || true
  pactl set-default-sink nullsink >/dev/null 2>&1 || true

  # A persistent wineserver and one program to start the prefix's services, so the
  # services never hold ctest's pipes and each test program starts fast.
  mkdir -p "$WINEPREFIX"
  wineserver -p </dev/null >/dev/null 2>&1
  WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i </dev/null >/dev/null 2>&1
  wine cmd /c exit </dev/null >/dev/null 2>&1 || true
}

veloran_env_stop() {
  [ -n "${WINEPREFIX:-}" ] && wineserver -k >/dev/null 2>&1 || true
  pulseaudio --kill >/dev/null 2>&1 || true
  [ -n "${VELORAN_XVFB_PID:-}" ] && kill "$VELORAN_XVFB_PID" >/dev/null 2>&1 || true
  wait 2>/dev/null || true
  [ -n "${VELORAN_TEST_TMP:-}" ] && rm -rf "$VELORAN_TEST_TMP"
}
