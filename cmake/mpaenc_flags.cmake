# SPDX-License-Identifier: BSD-2-Clause
# Compiler settings shared by every target.
#
# IEEE arithmetic is part of the output: no -ffast-math, and no fused
# multiply-add (-ffp-contract=off), so every operation rounds to double.

add_compile_options(-ffp-contract=off)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86)$")
  add_compile_options(-msse2 -mfpmath=sse)
endif()

if(MPAENC_SANITIZE)
  set(_san -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    list(APPEND _san -fsanitize=float-cast-overflow)
  endif()
  add_compile_options(${_san})
  add_link_options(${_san})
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
