# SPDX-License-Identifier: BSD-2-Clause
# The round-trip tests decode with libmpg123 (a black-box reference decoder).
find_package(PkgConfig REQUIRED)
pkg_check_modules(MPAENC_MPG123 REQUIRED IMPORTED_TARGET libmpg123)
target_link_libraries(${_target} PRIVATE PkgConfig::MPAENC_MPG123)

# The README's minimal host, built as a C program against the shared library;
# the example test runs it and decodes what it wrote.
if(NOT TARGET mpaenc_example_minimal)
  add_executable(mpaenc_example_minimal ${PROJECT_SOURCE_DIR}/examples/minimal.c)
  set_target_properties(mpaenc_example_minimal PROPERTIES C_STANDARD 99 C_EXTENSIONS OFF)
  target_link_libraries(mpaenc_example_minimal PRIVATE mpaenc mpaenc_warnings m)
endif()
add_dependencies(${_target} mpaenc_example_minimal)
target_compile_definitions(${_target} PRIVATE
  MPAENC_EXAMPLE_MINIMAL="$<TARGET_FILE:mpaenc_example_minimal>")
# The timing test reads the delays that docs/timing.md states.
target_compile_definitions(${_target} PRIVATE MPAENC_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

# The pinned streams again with the GNU C library's build without FMA (its
# dispatch picks it when a tunable hides those features): the AVX2 family
# then takes the exact arithmetic of error bounds, as on any library that
# fails the check of the set repeating the FMA build's operations.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  add_test(NAME StreamDigest.LibraryBuild.sse2 COMMAND ${_target} --gtest_filter=*Digest*)
  set_tests_properties(StreamDigest.LibraryBuild.sse2 PROPERTIES LABELS ${label}
    ENVIRONMENT "GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-FMA,-FMA4,-AVX")
endif()
