# SPDX-License-Identifier: BSD-2-Clause
# Shared part of the MinGW-w64 toolchain files: set MPAENC_MINGW_TRIPLE (for
# example x86_64-w64-mingw32) and CMAKE_SYSTEM_PROCESSOR before including it.
# The posix thread model's compilers (Debian g++-mingw-w64-*-posix) are used;
# the DLL links libgcc, libstdc++ and winpthread statically, so it imports
# nothing but system DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${MPAENC_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MPAENC_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MPAENC_MINGW_TRIPLE}-windres)
set(CMAKE_DLLTOOL ${MPAENC_MINGW_TRIPLE}-dlltool)

# Programs come from the build machine; headers, libraries and packages only
# from the target's tree, so nothing built for the build machine is found.
set(CMAKE_FIND_ROOT_PATH /usr/${MPAENC_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} /usr/${MPAENC_MINGW_TRIPLE}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Test programs run under wine when it is installed (wine runs both 32-bit
# and 64-bit programs where wine32 and wine64 are present).
find_program(MPAENC_WINE NAMES wine)
if(MPAENC_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MPAENC_WINE})
endif()
