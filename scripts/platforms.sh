#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Builds the library for every platform it ships on and checks that each
# encodes the pinned streams byte for byte:
#   windows-x64, windows-x86  MinGW-w64 DLLs, run under wine: the DLL's
#                             export and import tables, the header as MinGW
#                             and MSVC see it, mpaenc.lib linked by lld-link;
#                             on x64 also the streams with each kernel family
#                             forced (the host linked with the internal
#                             static library)
#   linux-aarch64, linux-i686 cross builds, run under qemu-user
#   linux-x86_64              the native release build (MPAENC_NATIVE_BUILD,
#                             default build/, as .ci/run leaves it): the
#                             portable test, and the GoogleTest digests with
#                             each kernel family forced (scalar, SSE2, AVX2)
# Cross builds make only the library, the example host and the portable
# test (build-<platform>/). A platform whose compiler or emulator is missing
# is skipped with a line that says so; any mismatch fails.
#
#   scripts/platforms.sh [--install] [PLATFORM...]
#
# --install first installs the Debian packages of every platform (root, or
# sudo): the cross compilers, qemu-user, wine with wine32:i386 (adding the
# i386 architecture), clang, lld and llvm.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
[ "$jobs" -gt 4 ] && jobs=4

install=0
platforms=()
for arg in "$@"; do
  case "$arg" in
    --install) install=1 ;;
    windows-x64 | windows-x86 | linux-aarch64 | linux-i686 | linux-x86_64) platforms+=("$arg") ;;
    *)
      echo "unknown argument: $arg" >&2
      exit 2
      ;;
  esac
done
[ ${#platforms[@]} -eq 0 ] && platforms=(linux-x86_64 linux-aarch64 linux-i686 windows-x64 windows-x86)

if [ "$install" -eq 1 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
    $sudo apt-get update -qq
  fi
  MPAENC_EXTRA_PACKAGES="${MPAENC_EXTRA_PACKAGES:-} g++-mingw-w64-x86-64-posix
    g++-mingw-w64-i686-posix g++-aarch64-linux-gnu g++-i686-linux-gnu qemu-user
    wine wine64 wine32:i386 clang lld llvm" scripts/deps.sh
fi

# Tools each platform needs.
needs() {
  case "$1" in
    windows-x64) echo "x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-g++-posix wine" ;;
    windows-x86) echo "i686-w64-mingw32-gcc-posix i686-w64-mingw32-g++-posix wine" ;;
    linux-aarch64) echo "aarch64-linux-gnu-gcc aarch64-linux-gnu-g++ qemu-aarch64" ;;
    linux-i686) echo "i686-linux-gnu-gcc i686-linux-gnu-g++ qemu-i386" ;;
    linux-x86_64) echo "" ;;
  esac
}
toolchain() {
  case "$1" in
    windows-x64) echo cmake/toolchains/mingw-x86_64.cmake ;;
    windows-x86) echo cmake/toolchains/mingw-i686.cmake ;;
    linux-aarch64) echo cmake/toolchains/linux-aarch64.cmake ;;
    linux-i686) echo cmake/toolchains/linux-i686.cmake ;;
  esac
}

# wine: one prefix for both DLLs, made once, without debugging chatter or
# the prompts to install Mono and Gecko.
export WINEPREFIX=${WINEPREFIX:-$PWD/build-wine-prefix}
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

passed=()
skipped=()

native() {
  local build=${MPAENC_NATIVE_BUILD:-build}
  if [ ! -x "$build/tests/test_stream" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMPAENC_WERROR=ON >/dev/null
  fi
  cmake --build "$build" -j "$jobs"
  ctest --test-dir "$build" -L platform --output-on-failure
  # The whole digest table with each kernel family forced (the test reads
  # MPAENC_KERNEL_SET itself; the library reads no environment variable).
  local family out
  for family in scalar sse2 avx2 avx512; do
    out=$(MPAENC_KERNEL_SET=$family "$build/tests/test_stream" \
      --gtest_filter='AllSettings/StreamDigest.*' 2>&1) || {
      echo "$out" | grep -E '^\[  FAILED|Failure|changed' | head -n 40
      echo "linux-x86_64: digests with the $family family forced FAILED"
      return 1
    }
    if echo "$out" | grep -q '^\[  SKIPPED \] [0-9]* test'; then
      echo "linux-x86_64: $family family: skipped, this processor does not run it"
      skipped+=("linux-x86_64/$family (processor)")
    else
      echo "linux-x86_64: $family family: $(echo "$out" | grep -E '^\[  PASSED  \]')"
    fi
  done
}

cross() {
  local p=$1 build=build-$1
  local args=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DMPAENC_WERROR=ON)
  # The toolchain file counts only when a build folder is first configured.
  [ -f "$build/CMakeCache.txt" ] || args+=(-DCMAKE_TOOLCHAIN_FILE="$(toolchain "$p")")
  mkdir -p "$build"
  cmake -S . -B "$build" "${args[@]}" >"$build/configure.log" 2>&1 ||
    { cat "$build/configure.log"; return 1; }
  cmake --build "$build" -j "$jobs"
  if [ "${p%%-*}" = windows ] && [ ! -d "$WINEPREFIX" ]; then
    echo "making the wine prefix $WINEPREFIX"
    wineboot --init >/dev/null 2>&1 || true
  fi
  ctest --test-dir "$build" --output-on-failure
}

for p in "${platforms[@]}"; do
  echo "== platform $p"
  missing=()
  for t in $(needs "$p"); do
    command -v "$t" >/dev/null || missing+=("$t")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "$p: SKIPPED, not installed: ${missing[*]} (scripts/platforms.sh --install)"
    skipped+=("$p")
    continue
  fi
  start=$SECONDS
  if [ "$p" = linux-x86_64 ]; then native; else cross "$p"; fi
  echo "$p: same bytes as the pinned digests ($((SECONDS - start)) s)"
  passed+=("$p")
done

echo "platforms passed: ${passed[*]:-none}"
[ ${#skipped[@]} -eq 0 ] || echo "platforms skipped: ${skipped[*]}"
