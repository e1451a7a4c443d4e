# SPDX-License-Identifier: BSD-2-Clause
# The reference test reads the tables of the public header.
target_compile_definitions(${_target} PRIVATE MPAENC_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
