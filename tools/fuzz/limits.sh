#!/usr/bin/env bash
# Prints the libFuzzer options that limit one target's inputs:
# tools/fuzz/limits.sh TARGET. run.sh and replay.sh both take them from here.
#   -timeout  seconds one input may run: a slower input is a finding, in a
#             fuzzing run and in the replay of the regression corpus alike
#             (which runs beside the whole test suite, so leave room)
#   -max_len  the largest input libFuzzer makes; without it libFuzzer takes
#             the largest corpus input, at least 4096 bytes
set -euo pipefail
target=${1:?usage: limits.sh TARGET}
case $target in
  # Normal effect texts take milliseconds. A search that grows with the
  # square of the text, or a nesting deep enough to run the stack out, needs
  # inputs of 100 KB and more to show.
  effect) echo "-timeout=5 -max_len=1048576" ;;
  # An image header is read in microseconds, whatever comes after it. A reader
  # that went back over the bytes (a marker search from every byte of a JPEG)
  # takes seconds at a megabyte.
  image) echo "-timeout=5 -max_len=1048576" ;;
  # A scene file of a megabyte plans its links, matches its lights' lists and
  # builds its keyframe tables in a fraction of a second; chains, lists and
  # spans that cost the square of their length take seconds at 200 KB (and
  # minutes at a megabyte). The replay beside two whole suites at once ran
  # one input past 5 s, where its whole corpus takes 15 s on a busy machine.
  scene_load) echo "-timeout=15 -max_len=1048576" ;;
  # A scene file's count, parse and metadata are linear in the file: normal
  # inputs take milliseconds. Metadata nested or wide enough to show a
  # recursion or a bound that does not hold takes 100 KB and more.
  scene) echo "-timeout=10 -max_len=1048576" ;;
  # A geometry object's meshes are read, ordered and given tangent space in
  # time linear in the record: 2 MB take well under a second. A tangent
  # builder that compares a corner with every frame of its vertex takes
  # tens of seconds for the frames piled on one vertex in 2 MB.
  scene_mesh) echo "-timeout=5 -max_len=2097152" ;;
  *) echo "-timeout=30" ;;
esac
