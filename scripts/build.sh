#!/usr/bin/env bash
# Configures and builds a build folder; only what changed is rebuilt.
#   build.sh DIR [--target NAME]... [cmake options...]
# The options are applied on every run, so a folder always builds with the
# options of the latest call: a -D option given on an earlier call and not on
# this one goes back to its default. Without --target everything is built.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if [ $# -lt 1 ] || [[ "$1" == -* ]]; then
  echo "usage: build.sh DIR [--target NAME]... [cmake options...]" >&2
  exit 2
fi
dir="$1"
shift

targets=()
options=()
names=()
while [ $# -gt 0 ]; do
  case "$1" in
    --target)
      [ $# -ge 2 ] || { echo "build.sh: --target needs a name" >&2; exit 2; }
      targets+=("$2")
      shift 2
      continue
      ;;
    --target=*) targets+=("${1#--target=}") ;;
    -D)
      [ $# -ge 2 ] || { echo "build.sh: -D needs a value" >&2; exit 2; }
      options+=("-D$2")
      names+=("${2%%[:=]*}")
      shift 2
      continue
      ;;
    -D*)
      options+=("$1")
      names+=("$(sed 's/^-D//; s/[:=].*//' <<<"$1")")
      ;;
    *) options+=("$1") ;;
  esac
  shift
done

given() {
  local n
  for n in "${names[@]}"; do [ "$n" = "$1" ] && return 0; done
  return 1
}
given CMAKE_BUILD_TYPE || { options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "${options[@]}"); names+=(CMAKE_BUILD_TYPE); }

# What the previous call set and this one does not: back to the defaults.
mkdir -p "$dir"
record="$dir/.build-sh-options"
reset=()
if [ -f "$record" ]; then
  while read -r old; do
    [ -n "$old" ] && ! given "$old" && reset+=(-U "$old")
  done <"$record"
fi

if ! cmake -S "$root" -B "$dir" "${reset[@]}" "${options[@]}" >"$dir/configure.log" 2>&1; then
  cat "$dir/configure.log" >&2
  exit 1
fi
printf '%s\n' "${names[@]}" >"$record"

build=(cmake --build "$dir" -j"$(nproc)")
((${#targets[@]} == 0)) || build+=(--target "${targets[@]}")
"${build[@]}"
