# SPDX-License-Identifier: BSD-2-Clause
# Compiler settings shared by every target.
#
# IEEE arithmetic is part of the output: no -ffast-math, and no fused
# multiply-add (-ffp-contract=off), so every operation rounds to double.

add_compile_options(-ffp-contract=off)
# 32-bit x86 computes in SSE2 registers as x86-64 does: x87's wider
# registers would round differently and move the output.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86)$")
  add_compile_options(-msse2 -mfpmath=sse)
  # A 32-bit Windows caller keeps the stack only 4-byte aligned (MSVC's
  # convention); the library's SSE2 code realigns it where it needs more.
  if(WIN32)
    add_compile_options(-mstackrealign)
  endif()
endif()

if(MPAENC_SANITIZE)
  set(_san -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    list(APPEND _san -fsanitize=float-cast-overflow)
  endif()
  add_compile_options(${_san})
  # GCC's flow analysis sees through the sanitizers' checks poorly and warns
  # "may be used uninitialized" inside the standard library (std::regex's
  # std::function among others); the release build keeps the warning.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
  add_link_options(${_san})
  # clang links its sanitizer run-times statically into executables only,
  # which leaves libmpaenc.so (linked with --no-undefined) without them: every
  # program and the library share the shared run-times instead, found through
  # the run path.
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-runtime-dir
      OUTPUT_VARIABLE _san_runtime_dir OUTPUT_STRIP_TRAILING_WHITESPACE)
    add_link_options(-shared-libsan -Wl,-rpath,${_san_runtime_dir})
  endif()
endif()
if(MPAENC_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Warnings for the library and the tools.
add_library(mpaenc_warnings INTERFACE)
target_compile_options(mpaenc_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Wdouble-promotion
  -Wundef -Wvla -Wimplicit-fallthrough
  $<$<COMPILE_LANGUAGE:CXX>:-Wmissing-declarations>
  $<$<BOOL:${MPAENC_WERROR}>:-Werror>)

# Warnings for tests, benchmarks and fuzzers.
add_library(mpaenc_test_warnings INTERFACE)
target_compile_options(mpaenc_test_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wundef -Wvla
  $<$<BOOL:${MPAENC_WERROR}>:-Werror>)
