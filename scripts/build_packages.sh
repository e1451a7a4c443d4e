#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Builds the Debian binary packages libmpaenc0, libmpaenc-dev, mpaenc and
# gstreamer1.0-mpaenc from debian/ with dpkg-buildpackage, in a copy of the
# tracked files (uncommitted changes to them included), and checks them with
# lintian: any error fails. The .deb files land in MPAENC_DEB_DIR
# (default build-deb/):
#   scripts/build_packages.sh && sudo apt install ./build-deb/*.deb
# Needs dpkg-dev, debhelper, lintian and the Build-Depends of debian/control.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${MPAENC_DEB_DIR:-build-deb}")
jobs=$(nproc)
[ "$jobs" -gt 4 ] && jobs=4
version=$(dpkg-parsechangelog -S Version)

rm -rf "$out"
mkdir -p "$out/src"
tree=$(git stash create)
git archive --prefix="mpaenc-$version/" "${tree:-HEAD}" | tar -x -C "$out/src"
(
  cd "$out/src/mpaenc-$version"
  DEB_BUILD_OPTIONS="nocheck noautodbgsym parallel=$jobs" dpkg-buildpackage -us -uc -b >"$out/build.log" 2>&1 ||
    { tail -n 60 "$out/build.log"; exit 1; }
)
mv "$out"/src/*.deb "$out"/src/*.changes "$out"/src/*.buildinfo "$out"/
rm -rf "$out/src"
ls -1 "$out"/*.deb
lintian --fail-on error --tag-display-limit 0 "$out"/*.changes
echo "packages built in $out, lintian reports no error"
