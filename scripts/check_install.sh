#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Installs a build folder (MPAENC_BUILD_DIR, default build; configured and
# built here when missing) into a fresh temporary prefix and uses only what
# landed there, as the README's install section says:
#  - the installed mpaenc runs without LD_LIBRARY_PATH and loads the
#    prefix's library;
#  - examples/minimal.c builds through pkg-config (plain absolute paths) and
#    through find_package(mpaenc), and both programs write a stream;
#  - gst-inspect-1.0 finds the element through GST_PLUGIN_PATH=<prefix's
#    plugin folder>;
#  - the manual page is found under share/man and renders without warnings.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${MPAENC_BUILD_DIR:-build}
jobs=$(nproc)
[ "$jobs" -gt 4 ] && jobs=4
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMPAENC_BUILD_TESTS=OFF \
    -DMPAENC_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$build" -j "$jobs" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
PREFIX=$work/prefix
cmake --install "$build" --prefix "$PREFIX" >/dev/null
fail() { echo "check_install: $*" >&2; exit 1; }

echo "-- the installed CLI, without LD_LIBRARY_PATH"
env -u LD_LIBRARY_PATH "$PREFIX/bin/mpaenc" --version
lib=$(env -u LD_LIBRARY_PATH ldd "$PREFIX/bin/mpaenc" | awk '/libmpaenc/ {print $3}')
case "$(realpath "$lib")" in
  "$(realpath "$PREFIX")"/*) echo "loads $lib" ;;
  *) fail "the installed mpaenc loads '$lib', not the prefix's library" ;;
esac
env -u LD_LIBRARY_PATH "$PREFIX/bin/mpaenc" -q samples/sample.wav "$work/sample.mp2"
[ -s "$work/sample.mp2" ] || fail "the installed mpaenc wrote no stream"

echo "-- examples/minimal.c through pkg-config"
export PKG_CONFIG_PATH=$PREFIX/lib/pkgconfig
flags=$(pkg-config --cflags --libs mpaenc)
echo "pkg-config --cflags --libs mpaenc: $flags"
case " $flags " in
  *..*) fail "pkg-config prints a path with '..'" ;;
  *" -I$PREFIX/include "*"-L$PREFIX/lib "*) ;;
  *) fail "pkg-config does not name the prefix's folders" ;;
esac
# shellcheck disable=SC2046 # the flags are meant to split
cc -std=c99 -Wall -Wextra -Werror examples/minimal.c $(pkg-config --cflags --libs mpaenc) -lm \
  -Wl,-rpath,"$(pkg-config --variable=libdir mpaenc)" -o "$work/minimal"
env -u LD_LIBRARY_PATH "$work/minimal" "$work/pkgconfig.mp2"
[ -s "$work/pkgconfig.mp2" ] || fail "the pkg-config build of the example wrote nothing"

echo "-- examples/ through find_package(mpaenc)"
cmake -S examples -B "$work/example" -G Ninja -DCMAKE_PREFIX_PATH="$PREFIX" >/dev/null
cmake --build "$work/example" >/dev/null
grep -q "mpaenc_DIR:PATH=$PREFIX/" "$work/example/CMakeCache.txt" ||
  fail "find_package(mpaenc) found another mpaenc: $(grep mpaenc_DIR "$work/example/CMakeCache.txt")"
env -u LD_LIBRARY_PATH "$work/example/minimal" "$work/cmake.mp2"
cmp "$work/pkgconfig.mp2" "$work/cmake.mp2" || fail "the two builds of the example differ"

echo "-- the GStreamer element through GST_PLUGIN_PATH"
export GST_REGISTRY=$work/registry.bin
inspect=$(env -u LD_LIBRARY_PATH GST_PLUGIN_PATH="$PREFIX/lib/gstreamer-1.0" gst-inspect-1.0 mpaenc)
grep -E "Filename +$PREFIX/lib/gstreamer-1.0/libgstmpaenc.so" <<<"$inspect" ||
  fail "gst-inspect-1.0 did not load the prefix's plugin"

echo "-- the manual page"
page=$PREFIX/share/man/man1/mpaenc.1
[ -f "$page" ] || fail "no manual page at $page"
[ "$(MANPATH=$PREFIX/share/man man -w mpaenc)" = "$page" ] || fail "man -w does not find $page"
warnings=$( (mandoc -Tlint -Wwarning "$page" 2>&1 || true)
  LC_ALL=C.UTF-8 groff -ww -z -man -Tutf8 "$page" 2>&1)
[ -z "$warnings" ] || fail "the manual page has warnings:"$'\n'"$warnings"
LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>&1 >/dev/null | (! grep .) ||
  fail "man reports problems rendering the page"
echo "install checks passed"
