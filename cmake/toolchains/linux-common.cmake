# SPDX-License-Identifier: BSD-2-Clause
# Shared part of the Linux cross toolchain files: set MPAENC_LINUX_TRIPLE (for
# example aarch64-linux-gnu), MPAENC_QEMU (qemu-user program name) and
# CMAKE_SYSTEM_PROCESSOR before including it. Debian's cross compilers
# (g++-<triple>) and qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${MPAENC_LINUX_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${MPAENC_LINUX_TRIPLE}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${MPAENC_LINUX_TRIPLE})

# Programs from the build machine; headers, libraries and packages only from
# the target's trees (the cross tree and the multiarch folders of the
# target), so the build machine's x86-64 packages are never found.
set(CMAKE_FIND_ROOT_PATH /usr/${MPAENC_LINUX_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${MPAENC_LINUX_TRIPLE}/pkgconfig:/usr/${MPAENC_LINUX_TRIPLE}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Test programs run under qemu-user with the cross tree's loader and C
# library.
find_program(MPAENC_QEMU_PROGRAM NAMES ${MPAENC_QEMU})
if(MPAENC_QEMU_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MPAENC_QEMU_PROGRAM} -L /usr/${MPAENC_LINUX_TRIPLE})
endif()
