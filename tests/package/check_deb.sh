#!/usr/bin/env bash
# Checks a built brontevalis-tool .deb: unpacks it into a throwaway root and
# looks at every installed file, validates the desktop entry and the
# AppStream metainfo, checks the declared dependencies, the copyright file
# and the changelog, runs the command-line programs from the unpacked tree,
# and has lintian check the whole package: any error or warning fails.
#
# Usage: tests/package/check_deb.sh PACKAGE.deb
# Needs dpkg-deb, desktop-file-validate (desktop-file-utils), appstreamcli
# (appstream) and lintian.
set -uo pipefail

if [ $# -ne 1 ] || [ ! -f "$1" ]; then
  echo "usage: check_deb.sh PACKAGE.deb" >&2
  exit 2
fi
deb="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
id=io.github.brontevalis.ServiceTool
license="$(cd "$(dirname "$0")/../.." && pwd)/LICENSE"

work="$(mktemp -d /tmp/check-deb-XXXXXX)"
trap 'rm -rf "$work"' EXIT
root="$work/root"

passed=0
failed=0
pass() {
  passed=$((passed + 1))
  echo "ok    $1"
}
fail() {
  failed=$((failed + 1))
  echo "FAIL  $1"
  if [ -n "${2:-}" ]; then sed 's/^/        /' <<<"$2"; fi
}
# check NAME COMMAND...: passes when the command succeeds; shows its output
# when it does not.
check() {
  local name="$1"
  shift
  local out
  if out="$("$@" 2>&1)"; then pass "$name"; else fail "$name" "$out"; fi
}

for tool in dpkg-deb desktop-file-validate appstreamcli gzip lintian; do
  if ! command -v "$tool" >/dev/null; then
    echo "check_deb: $tool is missing (scripts/package.sh --check installs it)" >&2
    exit 2
  fi
done

if ! dpkg-deb -x "$deb" "$root"; then
  fail "dpkg-deb -x unpacks the package"
  echo "package: $passed passed, $failed failed"
  exit 1
fi

field() { dpkg-deb -f "$deb" "$1"; }
check "package name is brontevalis-tool" test "$(field Package)" = brontevalis-tool
check "version is 1.1" bash -c '[[ "$1" == 1.1 || "$1" == 1.1-* ]]' _ "$(field Version)"
check "section is utils" test "$(field Section)" = utils
check "maintainer is set" test -n "$(field Maintainer)"
depends="$(field Depends)"
for lib in libqt6widgets6 libqt6gui6 libqt6core6 libc6 qt6-qpa-plugins; do
  check "Depends names $lib" grep -qE "(^|[ ,])$lib([ ,(]|$)" <<<"$depends"
done

# Contents: everything under /usr, owned by root, nothing writable by others.
listing="$(dpkg-deb -c "$deb")"
check "every path is under /usr" bash -c '! awk "{print \$6}" <<<"$1" | grep -vE "^\./(usr(/.*)?)?$"' _ "$listing"
check "every file is owned by root" bash -c '! awk "{print \$2}" <<<"$1" | grep -v "^root/root$"' _ "$listing"
check "no file is writable by group or others" \
  bash -c '! awk "{print \$1}" <<<"$1" | grep -E "^.....w|^........w"' _ "$listing"

for program in Project1 reader-sim brontevalis-ports; do
  f="$root/usr/bin/$program"
  check "usr/bin/$program is an executable file" test -f "$f" -a -x "$f"
  check "usr/bin/$program needs no missing library" \
    bash -c '! ldd "$1" 2>&1 | grep -q "not found"' _ "$f"
done

desktop="$root/usr/share/applications/$id.desktop"
check "desktop entry is installed" test -f "$desktop"
check "desktop entry validates" desktop-file-validate "$desktop"
check "desktop entry starts Project1" grep -qx "Exec=Project1" "$desktop"
check "desktop entry names the icon" grep -qx "Icon=$id" "$desktop"
check "desktop entry is not executable" test ! -x "$desktop"

metainfo="$root/usr/share/metainfo/$id.metainfo.xml"
check "metainfo is installed" test -f "$metainfo"
check "metainfo validates" appstreamcli validate --no-net "$metainfo"
check "metainfo launches the desktop entry" grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo"

# A PNG's width and height are the big-endian words at offsets 16 and 20.
png_size() {
  local bytes
  bytes=($(od -An -tu1 -N24 "$1"))
  [ "${#bytes[@]}" -eq 24 ] || return 1
  [ "${bytes[1]} ${bytes[2]} ${bytes[3]}" = "80 78 71" ] || return 1
  echo "$(((bytes[16] << 24) | (bytes[17] << 16) | (bytes[18] << 8) | bytes[19]))x$(((bytes[20] << 24) | (bytes[21] << 16) | (bytes[22] << 8) | bytes[23]))"
}
for size in 16 24 32 48 64 128 256; do
  icon="$root/usr/share/icons/hicolor/${size}x${size}/apps/$id.png"
  check "icon ${size}x${size} is a ${size}x${size} PNG" test "$(png_size "$icon" 2>/dev/null)" = "${size}x${size}"
done

for page in Project1 reader-sim brontevalis-ports; do
  man="$root/usr/share/man/man1/$page.1.gz"
  check "man page $page.1.gz is intact gzip" gzip -t "$man"
  check "man page $page.1 is a section 1 page" bash -c 'gzip -dc "$1" | grep -q "^\.TH [^ ]* 1 "' _ "$man"
done

# Debian asks every package for these two. The copyright file is in the
# machine-readable format and carries the terms of the repository's LICENSE.
doc="$root/usr/share/doc/brontevalis-tool"
check "copyright file is installed" test -f "$doc/copyright"
check "copyright file is machine-readable" \
  grep -qx "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" "$doc/copyright"
license_terms() {
  sed -n '/^Permission is hereby granted/,$p' "$license"
}
copyright_terms() {
  sed -n '/^License: Expat$/,$p' "$1" | sed -n '/^ Permission is hereby granted/,$p' |
    sed 's/^ //; s/^\.$//'
}
check "copyright file carries the MIT (Expat) terms of LICENSE" \
  diff <(license_terms) <(copyright_terms "$doc/copyright")
check "copyright file names the holder of LICENSE" grep -qx \
  "Copyright: $(sed -n 's/^Copyright (c) //p' "$license")" "$doc/copyright"
check "changelog.Debian.gz is intact gzip" gzip -t "$doc/changelog.Debian.gz"
check "changelog's newest entry is the package's version" bash -c \
  'gzip -dc "$1" | head -n1 | grep -q "^brontevalis-tool ($2) "' _ "$doc/changelog.Debian.gz" "$(field Version)"

# Debian's own package checker: errors and warnings fail; information and
# pedantic notes are shown but pass.
lintian_clean() {
  local out status
  out="$(lintian --fail-on error,warning --display-info "$deb" 2>&1)"
  status=$?
  [ -n "$out" ] && sed 's/^/        lintian: /' <<<"$out"
  return "$status"
}
check "lintian reports no error or warning" lintian_clean

# The unpacked command-line programs run as they are, without the build tree.
check "reader-sim --help runs" bash -c '"$1" --help | grep -q "^usage: reader-sim"' _ "$root/usr/bin/reader-sim"
check "brontevalis-ports --help runs" \
  bash -c '"$1" --help | grep -q "^usage: brontevalis-ports"' _ "$root/usr/bin/brontevalis-ports"
check "brontevalis-ports list runs" \
  bash -c 'BRONTEVALIS_PORTS="$2" "$1" list | grep -q "^  COM9 -> "' _ "$root/usr/bin/brontevalis-ports" "$work/ports"

# The window program starts with its installed libraries and is still
# running when stopped: a missing library or a crash at start ends it first.
project1_runs() {
  HOME="$work/home" BRONTEVALIS_PORTS="$work/ports" QT_QPA_PLATFORM=offscreen \
    timeout -s TERM 3 "$root/usr/bin/Project1"
  [ $? -eq 124 ]
}
check "Project1 starts (offscreen) and keeps running" project1_runs

echo "package: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
