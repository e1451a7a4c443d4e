# SPDX-License-Identifier: BSD-2-Clause
# Windows x86 (32-bit mpaenc.dll, cdecl) with MinGW-w64; SSE2 arithmetic
# (cmake/mpaenc_flags.cmake adds -msse2 -mfpmath=sse for 32-bit x86):
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-i686.cmake
set(MPAENC_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
