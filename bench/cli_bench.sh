#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Times whole-process encodes with the mpaenc binary: a 5-minute 44.1 kHz
# stereo WAV at 224 kbit/s with psychoacoustic model 1 and model 2, and prints
# the speed as a multiple of real time (the best of a few runs), on one
# worker (-j 1): the speed of one core, not of the segmented path.
#   bench/cli_bench.sh [BUILD_DIR]   (default: build; builds mpaenc there)
set -euo pipefail
build=${1:-build}
. "$(dirname "$0")/cli_common.sh"
# Ten seconds of the sample signal written thirty times over: 300 s.
python3 scripts/make_sample.py "$tmp/in.wav" --seconds 10 --repeat 30
seconds=300

for model in 1 2; do
  best_of "$mpaenc" -q -j 1 -b 224 -p "$model" "$tmp/in.wav" "$tmp/out.mp2"
  printf 'model %s: %6.3f s for %d s of audio, %6.1fx realtime (%s bytes)\n' \
    "$model" "$best" "$seconds" "$(awk -v s="$seconds" -v t="$best" 'BEGIN { print s / t }')" "$(stat -c %s "$tmp/out.mp2")"
done
