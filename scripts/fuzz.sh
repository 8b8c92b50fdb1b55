#!/usr/bin/env bash
# Fuzzes reply framing, the masked number fields and the decimal text
# conversion, each for a fixed number of inputs (default 200000).
#   scripts/fuzz.sh [RUNS]
# With clang and libFuzzer: a coverage-guided run under ASan/UBSan per target,
# seeded from tests/fuzz/corpus_<target> (copied, so the checked-in corpus
# stays as it is). Without them: a fixed-seed random driver built with g++
# calls the same targets. Exits non-zero on any crash or failed check.
# Environment: FUZZ_BUILD_DIR (default <repo>/build-fuzz), FUZZ_SEED (default 1),
# FUZZ_FORCE_FALLBACK=1 to use the g++ driver even where libFuzzer exists,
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
targets="${FUZZ_TARGETS:-receive mask decimal}"
mkdir -p "$build"

# The code under test for each target, besides tests/fuzz/<target>_fuzz.cpp.
sources_of() {
  case "$1" in
    receive) echo "$repo/protocol/receiver.cpp" ;;
    mask) echo "$repo/ui/mask_engine.cpp" ;;
    decimal) echo "$repo/card/decimal.cpp" ;;
    *)
      echo "fuzz: unknown target '$1'" >&2
      return 1
      ;;
  esac
}

for target in $targets; do
  sources_of "$target" >/dev/null || exit 2
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

find_clang() {
  local c
  for c in clang++ clang++-14; do
    if command -v "$c" >/dev/null 2>&1; then
      echo "$c"
      return 0
    fi
  done
  return 1
}

# A target is rebuilt only when one of its sources, or a header of ours, is
# newer than the binary: running the script twice builds nothing the second
# time.
stale() {
  local out="$1" f
  shift
  [ -x "$out" ] || return 0
  for f in "$@" "$repo"/protocol/*.h "$repo"/ui/*.h "$repo"/card/*.h "$0"; do
    [ "$f" -nt "$out" ] && return 0
  done
  return 1
}

# libFuzzer is usable only if a trivial target links with it.
have_libfuzzer() {
  local cxx="$1"
  printf '%s\n' '#include <cstddef>' '#include <cstdint>' \
    'extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }' \
    >"$work/probe.cpp"
  "$cxx" -fsanitize=fuzzer,address,undefined "$work/probe.cpp" -o "$work/probe" >/dev/null 2>&1
}

if [[ "${FUZZ_FORCE_FALLBACK:-0}" != 1 ]] && cxx="$(find_clang)" && have_libfuzzer "$cxx"; then
  for target in $targets; do
    sources=("$(sources_of "$target")" "$repo/tests/fuzz/${target}_fuzz.cpp")
    corpus="$repo/tests/fuzz/corpus_$target"
    echo "fuzz: $target: libFuzzer with $cxx, $runs runs, seed $seed"
    if stale "$build/${target}_fuzz" "${sources[@]}"; then
      "$cxx" -std=c++20 -g -O1 -Wall -Wextra -Werror \
        -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
        -I"$repo" "${sources[@]}" -o "$build/${target}_fuzz"
    fi
    mkdir -p "$work/corpus_$target" "$build/artifacts"
    cp "$corpus"/* "$work/corpus_$target/"
    "$build/${target}_fuzz" -runs="$runs" -seed="$seed" -max_len=4096 \
      -artifact_prefix="$build/artifacts/${target}-" -print_final_stats=1 "$work/corpus_$target"
  done
else
  san=(-fsanitize=address,undefined -fno-sanitize-recover=undefined)
  printf 'int main() { return 0; }\n' >"$work/probe.cpp"
  if ! g++ "${san[@]}" "$work/probe.cpp" -o "$work/probe" >/dev/null 2>&1; then
    san=()
  fi
  for target in $targets; do
    sources=("$(sources_of "$target")" "$repo/tests/fuzz/${target}_fuzz.cpp")
    corpus="$repo/tests/fuzz/corpus_$target"
    echo "fuzz: $target: no libFuzzer in use; seeded random driver, $runs runs"
    if stale "$build/${target}_random" "${sources[@]}" "$repo/tests/fuzz/random_driver.cpp"; then
      g++ -std=c++20 -g -O1 -Wall -Wextra -Werror "${san[@]}" -I"$repo" "${sources[@]}" \
        "$repo/tests/fuzz/random_driver.cpp" -o "$build/${target}_random"
    fi
    "$build/${target}_random" "$runs" "$corpus"/*
  done
fi
echo "fuzz: done, no failure"
