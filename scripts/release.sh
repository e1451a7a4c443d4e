#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Makes the release archives of the committed tree in dist/:
#   mpaenc-V.tar.gz                  the source (git archive of HEAD)
#   mpaenc-V-linux-x86_64.tar.gz     bin/mpaenc, lib/libmpaenc.so*, the header,
#                                    lib/pkgconfig/mpaenc.pc (prefix /usr/local)
#                                    and lib/cmake/mpaenc
#   mpaenc-V-windows-x64.zip         mpaenc.dll, libmpaenc.dll.a (MinGW),
#   mpaenc-V-windows-x86.zip         mpaenc.lib (MSVC), mpaenc.def, the header
#                                    and the example host (minimal.exe, its
#                                    source in example/)
#   SHA256SUMS                       sha256sum of each
# Each binary build is tested first: the native tests with ctest, the
# Windows builds with their platform tests under wine (scripts/platforms.sh
# installs what they need). Build folders: build-release-<platform>.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
[ "$jobs" -gt 4 ] && jobs=4

if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "the work tree has uncommitted changes: the archives are made from HEAD" >&2
fi
version=$(sed -n 's/^project(mpaenc VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "no version in CMakeLists.txt" >&2; exit 1; }
dist=$PWD/dist
rm -rf "$dist"
mkdir -p "$dist"

echo "== source"
git archive --format=tar.gz --prefix="mpaenc-$version/" -o "$dist/mpaenc-$version.tar.gz" HEAD

echo "== linux-x86_64"
build=build-release-linux-x86_64
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMPAENC_WERROR=ON \
  -DMPAENC_BUILD_BENCH=OFF -DMPAENC_BUILD_GST=OFF -DCMAKE_INSTALL_PREFIX=/usr/local >/dev/null
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" -j "$jobs" --output-on-failure | tail -n 3
stage=$(mktemp -d)
for component in lib dev cli; do
  DESTDIR=$stage cmake --install "$build" --component "$component" >/dev/null
done
name=mpaenc-$version-linux-x86_64
mv "$stage/usr/local" "$stage/$name"
cp LICENSE README.md "$stage/$name/"
tar -C "$stage" -czf "$dist/$name.tar.gz" --owner=0 --group=0 "$name"
rm -rf "$stage"

for p in windows-x64 windows-x86; do
  echo "== $p"
  case $p in
    windows-x64) toolchain=cmake/toolchains/mingw-x86_64.cmake ;;
    windows-x86) toolchain=cmake/toolchains/mingw-i686.cmake ;;
  esac
  build=build-release-$p
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMPAENC_WERROR=ON \
    -DCMAKE_TOOLCHAIN_FILE=$toolchain >/dev/null
  cmake --build "$build" -j "$jobs"
  if command -v wine >/dev/null; then
    WINEPREFIX=${WINEPREFIX:-$PWD/build-wine-prefix} WINEDEBUG=-all \
      ctest --test-dir "$build" --output-on-failure | tail -n 3
  else
    echo "$p: wine not installed, the DLL is not tested (scripts/platforms.sh --install)"
  fi
  name=mpaenc-$version-$p
  stage=$(mktemp -d)
  mkdir -p "$stage/$name/include/mpaenc" "$stage/$name/example"
  cp "$build/src/mpaenc.dll" "$build/src/libmpaenc.dll.a" "$build/src/mpaenc.lib" src/mpaenc.def \
    LICENSE README.md "$stage/$name/"
  cp include/mpaenc/mpaenc.h "$stage/$name/include/mpaenc/"
  # Beside the DLL, so that Windows finds it when the example runs.
  cp "$build/tests/platform/mpaenc_example_minimal.exe" "$stage/$name/minimal.exe"
  cp examples/minimal.c "$stage/$name/example/"
  (cd "$stage" && cmake -E tar cf "$dist/$name.zip" --format=zip "$name")
  rm -rf "$stage"
done

(cd "$dist" && sha256sum -- *.tar.gz *.zip >SHA256SUMS)
echo "== dist/"
cat "$dist/SHA256SUMS"
