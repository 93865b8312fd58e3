#!/usr/bin/env bash
# Runs a command that plays into, and records from, the audio tests' own sink
# (made by sound-sink.sh start).
#
# The command runs at a higher CPU priority than the rest of the tests, as
# Windows runs its sound engine above ordinary programs: on a machine busy
# with builds and other tests, Wine's sound threads in the program would
# otherwise miss their turns, and the sound server would play silence in
# place of what they had not yet sent. Where the priority cannot be raised,
# the command runs as it is.
export PULSE_SINK=veloran_audio_tests PULSE_SOURCE=veloran_audio_tests.monitor
if nice -n -10 true 2>/dev/null; then
  exec nice -n -10 "$@"
fi
exec "$@"
