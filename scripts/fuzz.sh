#!/usr/bin/env bash
# Fuzzes reply framing for a fixed number of inputs (default 200000).
#   scripts/fuzz.sh [RUNS]
# With clang and libFuzzer: a coverage-guided run under ASan/UBSan, seeded from
# tests/fuzz/corpus_receive (copied, so the checked-in corpus stays as it is).
# Without them: a fixed-seed random-chunk driver built with g++ calls the same
# target. Exits non-zero on any crash or failed check.
# Environment: FUZZ_BUILD_DIR (default <repo>/build-fuzz), FUZZ_SEED (default 1),
# FUZZ_FORCE_FALLBACK=1 to use the g++ driver even where libFuzzer exists.
set -euo pipefail

runs="${1:-200000}"
if ! [[ "$runs" =~ ^[0-9]+$ ]]; then
  echo "usage: $0 [RUNS]" >&2
  exit 2
fi

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${FUZZ_BUILD_DIR:-$repo/build-fuzz}"
seed="${FUZZ_SEED:-1}"
corpus="$repo/tests/fuzz/corpus_receive"
sources=("$repo/protocol/receiver.cpp" "$repo/tests/fuzz/receive_fuzz.cpp")
mkdir -p "$build"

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

# libFuzzer is usable only if a trivial target links with it.
have_libfuzzer() {
  local cxx="$1"
  printf '%s\n' '#include <cstddef>' '#include <cstdint>' \
    'extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }' \
    >"$work/probe.cpp"
  "$cxx" -fsanitize=fuzzer,address,undefined "$work/probe.cpp" -o "$work/probe" >/dev/null 2>&1
}

if [[ "${FUZZ_FORCE_FALLBACK:-0}" != 1 ]] && cxx="$(find_clang)" && have_libfuzzer "$cxx"; then
  echo "fuzz: libFuzzer with $cxx, $runs runs, seed $seed"
  "$cxx" -std=c++20 -g -O1 -Wall -Wextra -Werror \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$repo" "${sources[@]}" -o "$build/receive_fuzz"
  mkdir -p "$work/corpus" "$build/artifacts"
  cp "$corpus"/* "$work/corpus/"
  "$build/receive_fuzz" -runs="$runs" -seed="$seed" -max_len=4096 \
    -artifact_prefix="$build/artifacts/" -print_final_stats=1 "$work/corpus"
else
  echo "fuzz: no libFuzzer in use; seeded random-chunk driver, $runs runs"
  san=(-fsanitize=address,undefined -fno-sanitize-recover=undefined)
  printf 'int main() { return 0; }\n' >"$work/probe.cpp"
  if ! g++ "${san[@]}" "$work/probe.cpp" -o "$work/probe" >/dev/null 2>&1; then
    san=()
  fi
  g++ -std=c++20 -g -O1 -Wall -Wextra -Werror "${san[@]}" -I"$repo" "${sources[@]}" \
    "$repo/tests/fuzz/random_driver.cpp" -o "$build/receive_random"
  "$build/receive_random" "$runs" "$corpus"/*
fi
echo "fuzz: done, no failure"
