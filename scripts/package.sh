#!/usr/bin/env bash
# Builds the Debian package from a Release tree in build-package/ and prints
# the path of the .deb. With --check, then checks the package's contents with
# tests/package/check_deb.sh.
#
# The package itself is made by CPack in the build folder:
#   cmake -S . -B build-package -DCMAKE_BUILD_TYPE=Release -DBV_TESTS=OFF -DBV_WERROR=OFF \
#     -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
#     -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)"
#   cmake --build build-package
#   cd build-package && cpack -G DEB
#
# Usage: scripts/package.sh [--check]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="$root/build-package"

check=0
case "${1:-}" in
  "") ;;
  --check) check=1 ;;
  -h | --help)
    echo "usage: scripts/package.sh [--check]"
    exit 0
    ;;
  *)
    echo "usage: scripts/package.sh [--check]" >&2
    exit 2
    ;;
esac

# dpkg-shlibdeps (dpkg-dev) and file work out the library dependencies; the
# validators check the desktop entry and the metainfo, lintian the whole
# package. setup.sh installs them
# with everything else the project needs.
bash "$root/scripts/setup.sh" >&2

# Debian's own build flags: -O2 with the hardening options (stack protector,
# fortified calls, read-only relocations) that Debian's packages carry. They
# can bring warnings of their own, which must not stop the package: warnings
# stay on, but not as errors (the development and CI builds keep -Werror).
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags="$(dpkg-buildflags --get LDFLAGS)"
bash "$root/scripts/build.sh" "$dir" -DCMAKE_BUILD_TYPE=Release -DBV_TESTS=OFF -DBV_WERROR=OFF \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_CXX_FLAGS_RELEASE="-DNDEBUG" \
  -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >&2

rm -f "$dir"/*.deb
if ! (cd "$dir" && cpack -G DEB) >"$dir/cpack.log" 2>&1; then
  cat "$dir/cpack.log" >&2
  exit 1
fi
debs=("$dir"/*.deb)
if [ "${#debs[@]}" -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  echo "package: expected one .deb in $dir" >&2
  cat "$dir/cpack.log" >&2
  exit 1
fi
echo "${debs[0]}"

if ((check)); then
  bash "$root/tests/package/check_deb.sh" "${debs[0]}"
fi
