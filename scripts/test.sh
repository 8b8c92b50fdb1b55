#!/usr/bin/env bash
# Builds and runs every test: unit and headless behaviour tests, real-stack
# tests on pseudo-terminals, offscreen Qt tests, the fuzz budget, the
# AddressSanitizer + UndefinedBehaviorSanitizer build, valgrind memcheck of the
# headless tests, the Debian package check, and the Windows build proven under
# Wine (scripts/windows.sh). Safe to run again: nothing is reinstalled and
# only what changed is rebuilt.
#   scripts/test.sh [--quick]
# --quick: the build and the plain suites (ctest) only, for the edit loop.
# Every part runs or fails: none is skipped because something is missing.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

quick=0
case "${1:-}" in
  "") ;;
  --quick) quick=1 ;;
  -h | --help)
    echo "usage: scripts/test.sh [--quick]"
    exit 0
    ;;
  *)
    echo "usage: scripts/test.sh [--quick]" >&2
    exit 2
    ;;
esac

bash scripts/setup.sh

echo "== build"
bash scripts/build.sh build
echo "== tests"
(cd build && QT_QPA_PLATFORM=offscreen ctest --output-on-failure --no-tests=error -j2)
if ((quick)); then
  echo "quick run passed (not run: fuzzing, sanitizers, valgrind, package, Windows)"
  exit 0
fi

echo "== fuzzing"
bash scripts/fuzz.sh 200000

echo "== sanitizers"
bash scripts/sanitize.sh

echo "== valgrind"
bash scripts/valgrind.sh

echo "== package"
bash scripts/package.sh --check

echo "== Windows"
bash scripts/windows.sh
echo "all tests passed"
