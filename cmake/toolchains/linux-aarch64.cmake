# SPDX-License-Identifier: BSD-2-Clause
# Linux on 64-bit ARM (libmpaenc.so, scalar kernels):
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/linux-aarch64.cmake
set(MPAENC_LINUX_TRIPLE aarch64-linux-gnu)
set(MPAENC_QEMU qemu-aarch64)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-common.cmake)
