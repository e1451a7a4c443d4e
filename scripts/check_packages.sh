#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Builds the Debian packages (scripts/build_packages.sh, lintian-clean of
# errors), installs them with apt-get as a user would (apt install ./*.deb),
# and uses the installed system: mpaenc --version from /usr/bin,
# gst-inspect-1.0 mpaenc from the system plugin folder, and the example
# built through pkg-config and find_package against libmpaenc-dev. The
# packages are purged again at the end, so the machine stays as it was.
# Needs root. MPAENC_DEB_PREBUILT=1 skips the build and installs the .deb
# files already in MPAENC_DEB_DIR (default build-deb/).
set -euo pipefail
cd "$(dirname "$0")/.."
export MPAENC_DEB_DIR=${MPAENC_DEB_DIR:-build-deb}
[ "${MPAENC_DEB_PREBUILT:-0}" = 1 ] || scripts/build_packages.sh
packages=(libmpaenc0 libmpaenc-dev mpaenc gstreamer1.0-mpaenc)
fail() { echo "check_packages: $*" >&2; exit 1; }
# Packages left by an earlier run that was stopped before its clean-up.
for p in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    echo "removing $p, left installed by an earlier run"
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "$p" >/dev/null
  fi
done

work=$(mktemp -d)
cleanup() {
  DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "${packages[@]}" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
debs=()
for d in "$MPAENC_DEB_DIR"/*.deb; do debs+=("./$d"); done
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${debs[@]}"

echo "-- mpaenc from the installed system"
[ "$(command -v mpaenc)" = /usr/bin/mpaenc ] || fail "mpaenc is not /usr/bin/mpaenc"
env -u LD_LIBRARY_PATH mpaenc --version
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
lib=$(env -u LD_LIBRARY_PATH ldd /usr/bin/mpaenc | awk '/libmpaenc/ {print $3}')
[ "$(realpath "$lib")" = "$(realpath "/usr/lib/$multiarch/libmpaenc.so.0")" ] ||
  fail "/usr/bin/mpaenc loads '$lib', not the packaged library"

echo "-- gst-inspect-1.0 mpaenc from the system plugin folder"
inspect=$(env -u GST_PLUGIN_PATH -u LD_LIBRARY_PATH GST_REGISTRY="$work/registry.bin" \
  gst-inspect-1.0 mpaenc)
plugin=$(awk '$1 == "Filename" {print $2}' <<<"$inspect")
echo "Filename $plugin"
[ "$(realpath "$plugin")" = "$(realpath "/usr/lib/$multiarch/gstreamer-1.0/libgstmpaenc.so")" ] ||
  fail "gst-inspect-1.0 loaded '$plugin', not the packaged plugin"

echo "-- the example against libmpaenc-dev"
# shellcheck disable=SC2046 # the flags are meant to split
cc -std=c99 -Wall -Wextra -Werror examples/minimal.c $(pkg-config --cflags --libs mpaenc) -lm \
  -o "$work/minimal"
env -u LD_LIBRARY_PATH "$work/minimal" "$work/pkgconfig.mp2" 2>/dev/null
cmake -S examples -B "$work/example" -G Ninja >/dev/null
cmake --build "$work/example" >/dev/null
env -u LD_LIBRARY_PATH "$work/example/minimal" "$work/cmake.mp2" 2>/dev/null
cmp "$work/pkgconfig.mp2" "$work/cmake.mp2" || fail "the two builds of the example differ"
echo "package checks passed"
