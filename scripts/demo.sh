#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Builds mpaenc and encodes the bundled sample, samples/sample.wav, into out/.
# Installs the Debian packages it needs first when any is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build
mkdir -p out
build/tools/mpaenc -o out samples/sample.wav
echo
echo "The stream is in out/sample.mp2 ($(stat -c %s out/sample.mp2) bytes)."
