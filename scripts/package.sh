#!/usr/bin/env bash
# Builds the Debian package from the tree: a release build with Debian's hardening flags, then
# CPack's DEB generator (its Depends from dpkg-shlibdeps), then lintian. The package ends up in
# build/deb/ as sqlsift_VERSION_ARCH.deb; its path is the last line on standard output.
#
# Exit status 1 when the build fails or lintian reports an error (warnings are shown, not fatal).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
dir="$root/build/deb"
jobs=${SQLSIFT_JOBS:-$(nproc)}

# dpkg-buildflags gives the flags Debian builds its packages with (-O2 -g, fortify, stack
# protector, relro, bindnow); CPPFLAGS goes in with the compiler flags, since CMake has no
# variable of its own. Build type None, as Debian's own CMake packages use, so that no -O3 of
# CMake's Release overrides them.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS) -DNDEBUG"
ldflags=$(dpkg-buildflags --get LDFLAGS)

rm -f "$dir"/sqlsift_*.deb
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=None -DSQLSIFT_BUILD_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
cmake --build "$dir" -j "$jobs" >/dev/null
(cd "$dir" && cpack -G DEB >/dev/null)
deb=$(ls "$dir"/sqlsift_*.deb)

echo "== $(basename "$deb")" >&2
dpkg-deb --field "$deb" Package Version Architecture Depends >&2
# The package is built by root from a tree lintian cannot see; run it as it is.
lintian_out=$(lintian --allow-root --info "$deb" 2>&1 || true)
[ -n "$lintian_out" ] && echo "$lintian_out" >&2
if grep -q '^E: ' <<<"$lintian_out"; then
  echo "lintian reports errors" >&2
  exit 1
fi
echo "$deb"
