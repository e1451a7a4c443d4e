#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Builds the library, the tools and the tests in build/ and runs every test.
# Extra CMake arguments may follow (for example -DMPAENC_WERROR=ON).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
build=${MPAENC_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@"
cmake --build "$build" -j "$(nproc)"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
