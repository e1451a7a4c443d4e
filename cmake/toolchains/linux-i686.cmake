# SPDX-License-Identifier: BSD-2-Clause
# Linux on 32-bit x86 (libmpaenc.so, SSE2 arithmetic through
# cmake/mpaenc_flags.cmake):
#   cmake -S . -B build-i686 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/linux-i686.cmake
set(MPAENC_LINUX_TRIPLE i686-linux-gnu)
set(MPAENC_QEMU qemu-i386)
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/linux-common.cmake)
