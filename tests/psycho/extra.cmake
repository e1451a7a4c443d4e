# SPDX-License-Identifier: BSD-2-Clause
# The exact arithmetic again with the GNU C library's builds without FMA,
# which its dispatch picks at start-up when a tunable hides those features
# (the AVX build, then the SSE2 one): the check of the AVX2 set that repeats
# the FMA build's operations must refuse them, and every set the instances
# then take must give that library's values.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  foreach(_build avx sse2)
    set(_hide "-AVX2,-FMA,-FMA4")
    if(_build STREQUAL "sse2")
      set(_hide "${_hide},-AVX")
    endif()
    add_test(NAME ExactMath.LibraryBuild.${_build}
      COMMAND ${_target} --gtest_filter=ExactMath.*)
    set_tests_properties(ExactMath.LibraryBuild.${_build} PROPERTIES LABELS ${label}
      ENVIRONMENT "GLIBC_TUNABLES=glibc.cpu.hwcaps=${_hide};MPAENC_TEST_LIBM_BUILD=${_build}")
  endforeach()
endif()
