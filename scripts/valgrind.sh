#!/usr/bin/env bash
# The headless behaviour tests under valgrind memcheck: no errors, no definite
# leaks. Runs the normal build's unit tests, brought up to date first.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/build.sh build >/dev/null
valgrind --quiet --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite \
  --show-leak-kinds=definite --suppressions="$root/tests/sanitizers/valgrind.supp" \
  build/tests/unit_tests --gtest_brief=1
