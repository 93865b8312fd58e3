#!/usr/bin/env bash
# Runs a Windows test program under Wine for ctest.
# Now and then Wine's own loader asserts in glibc while the process is already
# exiting ("Inconsistency detected by ld.so: dl-fini.c"), after the program has
# finished and printed its results. That exit code says nothing about the program:
# a GoogleTest run is then judged by its own result lines, anything else is run once more.
# Likewise, rarely, the Wine process itself dies of a signal while it exits, after
# the program has printed its results: SIGSEGV after drawing through DirectDraw or
# Direct3D (the host graphics libraries tear down under it), SIGKILL on a busy
# machine. A fault in the Windows program is not seen that way: Wine turns it into an
# exception and an exit code of its own. Such a run is judged by its result lines too.
# Under load Wine also, rarely, fails to start a program at all: it exits without
# the program having printed a single line. Such a run is tried again too.
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT

run() {
  wine "$@" >"$out" 2>"$err"
  rc=$?
}

loader_fault() { grep -q "Inconsistency detected by ld.so: dl-fini.c" "$err"; }

# 128 + the signal's number: SIGKILL, SIGSEGV.
host_signal() { [ "$rc" -eq 137 ] || [ "$rc" -eq 139 ]; }

gtest_passed() { grep -q '^\[  PASSED  \]' "$out" && ! grep -q '^\[  FAILED  \]' "$out"; }

never_started() { [ ! -s "$out" ]; }

for attempt in 1 2 3; do
  run "$@"
  [ $rc -eq 0 ] && break
  if { host_signal || loader_fault; } && gtest_passed; then
    host_signal && echo "wine-run: the Wine process died of signal $((rc - 128)) after the program had passed" >&2
    rc=0
    break
  elif loader_fault; then
    continue
  elif ! never_started; then
    break
  fi
done
cat "$out"
cat "$err" >&2
exit $rc
