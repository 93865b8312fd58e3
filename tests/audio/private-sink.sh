#!/usr/bin/env bash
# Runs a command with a PulseAudio null sink of its own, so tests that play and
# record sound at the same time hear only themselves. Without a sound server the
# command runs as it is.
set -u
module=
if command -v pactl >/dev/null 2>&1 && pactl info >/dev/null 2>&1; then
  name="veloran_test_$$_${RANDOM}"
  if module=$(pactl load-module module-null-sink "sink_name=$name" 2>/dev/null); then
    export PULSE_SINK=$name PULSE_SOURCE=$name.monitor
  else
    module=
  fi
fi
"$@"
rc=$?
[ -n "$module" ] && pactl unload-module "$module" >/dev/null 2>&1
exit $rc
