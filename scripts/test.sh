#!/usr/bin/env bash
# Builds and runs every test: unit and headless behaviour tests, real-stack
# tests on pseudo-terminals, offscreen Qt tests, the fuzz budget, the
# AddressSanitizer + UndefinedBehaviorSanitizer build, valgrind memcheck of the
# headless tests, the Debian package check, and the Windows build proven under
# Wine (scripts/windows.sh). Safe to run again: nothing is reinstalled and
# only what changed is rebuilt.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

bash scripts/setup.sh

echo "== build"
bash scripts/build.sh build
echo "== tests"
(cd build && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j2)

echo "== fuzzing"
bash scripts/fuzz.sh 200000

echo "== sanitizers"
bash scripts/sanitize.sh

echo "== valgrind"
bash scripts/valgrind.sh

if [ -x scripts/package.sh ]; then
  echo "== package"
  bash scripts/package.sh --check
fi

echo "== Windows"
bash scripts/windows.sh
echo "all tests passed"
