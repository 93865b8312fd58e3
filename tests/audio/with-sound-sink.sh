#!/usr/bin/env bash
# Runs a command that plays into, and records from, the audio tests' own sink
# (made by sound-sink.sh start).
export PULSE_SINK=veloran_audio_tests PULSE_SOURCE=veloran_audio_tests.monitor
exec "$@"
