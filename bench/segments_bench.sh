#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# One 60-minute 44.1 kHz stereo file encoded by mpaenc with -j 1, 2, 4 and 8:
# prints each run's time (the best of a few), the speed-up over -j 1 against
# the 0.75 x N target, the peak resident memory, and checks that every -j
# gives the bytes of -j 1.
#   bench/segments_bench.sh [BUILD_DIR] [MATERIAL.wav]
# MATERIAL (44.1 kHz stereo 16-bit, e.g. music.wav from bench/make_material)
# is repeated to an hour; without it the bundled test signal is.
set -euo pipefail
build=${1:-build}
material=${2:-}
settings=(-b 224 -p "${MPAENC_BENCH_MODEL:-2}")
. "$(dirname "$0")/cli_common.sh"
seconds=3600
if [ -n "$material" ]; then
  python3 - "$material" "$tmp/in.wav" "$seconds" <<'EOF'
import sys, wave
src, dst, seconds = sys.argv[1], sys.argv[2], int(sys.argv[3])
with wave.open(src, "rb") as w:
    assert (w.getframerate(), w.getnchannels(), w.getsampwidth()) == (44100, 2, 2), \
        "the material must be 44.1 kHz stereo 16-bit"
    frames = w.readframes(w.getnframes())
need = seconds * 44100 * 4
with wave.open(dst, "wb") as o:
    o.setnchannels(2)
    o.setsampwidth(2)
    o.setframerate(44100)
    while need > 0:
        piece = frames[:need]
        o.writeframes(piece)
        need -= len(piece)
EOF
else
  python3 scripts/make_sample.py "$tmp/in.wav" --seconds 10 --repeat 360
fi

# A new output each time: replacing a file makes ext4 write its data out
# before the rename (auto_da_alloc), a serial wait the same for every -j.
bench_before() { rm -f "$tmp/out.mp2"; }
echo "60 minutes of 44.1 kHz stereo, ${settings[*]}; $(nproc) cores here"
base=""
for jobs in 1 2 4 8; do
  best_of "$mpaenc" -q -j "$jobs" "${settings[@]}" "$tmp/in.wav" "$tmp/out.mp2"
  rss=$( { /usr/bin/time -f '%M' "$mpaenc" -q -j "$jobs" "${settings[@]}" "$tmp/in.wav" \
    "$tmp/rss.mp2"; } 2>&1 >/dev/null | tail -1)
  if [ "$jobs" = 1 ]; then
    base=$best
    cp "$tmp/out.mp2" "$tmp/one.mp2"
  elif ! cmp -s "$tmp/out.mp2" "$tmp/one.mp2"; then
    echo "-j $jobs: the stream differs from -j 1" >&2
    exit 1
  fi
  printf -- '-j %s: %7.3f s, %7.1fx realtime, speed-up %5.2f (target %4.2f), peak RSS %s KiB\n' \
    "$jobs" "$best" "$(awk -v s="$seconds" -v t="$best" 'BEGIN { print s / t }')" \
    "$(awk -v a="$base" -v b="$best" 'BEGIN { print a / b }')" \
    "$(awk -v n="$jobs" 'BEGIN { print (n == 1 ? 1 : 0.75 * n) }')" "$rss"
done
