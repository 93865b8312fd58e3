#!/usr/bin/env bash
# Makes (start) or removes (stop) the sound sink the audio tests play into and
# record from. It is their own, so what other tests play never mixes in, and it
# stays for the whole test run: Wine's audio driver stalls for seconds whenever
# the server's list of sinks has just changed.
set -u
name=veloran_audio_tests
command -v pactl >/dev/null 2>&1 && pactl info >/dev/null 2>&1 || {
  echo "no sound server: the sound tests will skip"
  exit 0
}
case "${1:-}" in
  start)
    pactl list short sinks | awk '{print $2}' | grep -qx "$name" ||
      pactl load-module module-null-sink "sink_name=$name" >/dev/null
    ;;
  stop)
    pactl list short modules | awk -v n="sink_name=$name" '$0 ~ n {print $1}' |
      while read -r module; do pactl unload-module "$module"; done
    ;;
  *)
    echo "usage: $0 start|stop" >&2
    exit 2
    ;;
esac
