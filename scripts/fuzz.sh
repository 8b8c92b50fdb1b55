#!/usr/bin/env bash
# Fuzzes reply framing, the masked number fields and the decimal text
# conversion, each for a fixed number of inputs (default 200000).
#   scripts/fuzz.sh [RUNS]
# The targets are built by CMake (tests/fuzz, option BV_FUZZ) in a folder of
# their own, with clang where it is installed, under AddressSanitizer and
# UndefinedBehaviorSanitizer. With libFuzzer each target is a coverage-guided
# run seeded from tests/fuzz/corpus_<target> (copied, so the checked-in corpus
# stays as it is); without it a fixed-seed random driver replays the corpus
# and calls the same target. Exits non-zero on any crash or failed check.
# Environment: FUZZ_BUILD_DIR (default <repo>/build-fuzz), FUZZ_SEED (default 1),
# FUZZ_CXX (the compiler; default clang++ where installed, else g++),
# FUZZ_FORCE_FALLBACK=1 to use the random driver even where libFuzzer exists,
# FUZZ_TARGETS to run only some of "receive mask decimal" (default all three).
set -euo pipefail

runs="${1:-200000}"
if ! [[ "$runs" =~ ^[0-9]+$ ]]; then
  echo "usage: $0 [RUNS]" >&2
  exit 2
fi

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${FUZZ_BUILD_DIR:-$repo/build-fuzz}"
seed="${FUZZ_SEED:-1}"
read -r -a targets <<<"${FUZZ_TARGETS:-receive mask decimal}"
for target in "${targets[@]}"; do
  if [ ! -d "$repo/tests/fuzz/corpus_$target" ]; then
    echo "fuzz: unknown target '$target'" >&2
    exit 2
  fi
done

cxx="${FUZZ_CXX:-}"
if [ -z "$cxx" ]; then
  cxx=g++
  command -v clang++ >/dev/null 2>&1 && cxx=clang++
fi
libfuzzer=ON
[[ "${FUZZ_FORCE_FALLBACK:-0}" == 1 ]] && libfuzzer=OFF

build_targets=()
for target in "${targets[@]}"; do build_targets+=(--target "${target}_fuzz"); done
bash "$repo/scripts/build.sh" "$build" "${build_targets[@]}" \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBV_FUZZ=ON \
  -DBV_FUZZ_LIBFUZZER="$libfuzzer" -DBV_SANITIZE=ON -DBV_TESTS=OFF -DBV_WITH_QT=OFF
engine="$(sed -n 's/^BV_FUZZ_ENGINE:INTERNAL=//p' "$build/CMakeCache.txt")"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

for target in "${targets[@]}"; do
  program="$build/tests/fuzz/${target}_fuzz"
  # libFuzzer adds what it finds to the first corpus folder: give it a copy.
  cp -r "$repo/tests/fuzz/corpus_$target" "$work/corpus_$target"
  mkdir -p "$build/artifacts"
  echo "fuzz: $target: $engine ($cxx), $runs runs, seed $seed"
  "$program" -runs="$runs" -seed="$seed" -max_len=4096 \
    -artifact_prefix="$build/artifacts/${target}-" -print_final_stats=1 "$work/corpus_$target"
done
echo "fuzz: done, no failure"
