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
  *) echo "-timeout=30" ;;
esac
