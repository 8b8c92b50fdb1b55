#!/bin/sh
# Runs a test program of the Windows build under Wine for CTest.
#
# The first Windows program of a wine server starts Wine's own long-lived
# helpers (the desktop, services), which inherit its output; CTest would wait
# for them to close it. So the program writes to a file, shown once it ends.
out="$(mktemp "${TMPDIR:-/tmp}/bv-wine-run.XXXXXX")"
wine "$@" >"$out" 2>&1
rc=$?
cat "$out"
rm -f "$out"
exit $rc
