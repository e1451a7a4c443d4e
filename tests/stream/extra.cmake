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
