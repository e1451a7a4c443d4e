#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# mpaenc ! mpegtsmux ! filesink: a black-box prober finds an MPEG-1 Layer II
# stream of the right rate, channels and duration in the transport stream.
. "$(dirname "$0")/gst_common.sh"
need_tool gst-launch-1.0
need_tool gst-discoverer-1.0
need_element mpegtsmux
need_element tsdemux
ts="$work_dir/out.ts"
rm -f "$ts"
# 5 s of 48 kHz stereo (250 buffers of 960 samples) for DVD.
gst-launch-1.0 -q audiotestsrc num-buffers=250 samplesperbuffer=960 \
  ! audio/x-raw,rate=48000,channels=2 ! mpaenc preset=dvd ! mpegtsmux ! filesink location="$ts" \
  || fail "pipeline failed"
[ -s "$ts" ] || fail "no transport stream written"
info="$work_dir/discoverer.txt"
gst-discoverer-1.0 -v "$ts" >"$info" 2>&1 || { cat "$info"; fail "gst-discoverer-1.0 failed"; }
cat "$info"
grep -q "container #0: video/mpegts" "$info" || fail "not a transport stream"
grep -Eq "audio #[0-9]+: audio/mpeg, mpegversion=\(int\)1, .*layer=\(int\)2, rate=\(int\)48000, channels=\(int\)2" "$info" \
  || fail "no MPEG-1 Layer II 48 kHz stereo stream"
grep -q "has crc: true" "$info" || fail "DVD stream without CRC"
duration=$(sed -n 's/^ *Duration: \([0-9]*\):\([0-9]*\):\([0-9.]*\)$/\1 \2 \3/p' "$info" | head -1)
[ -n "$duration" ] || fail "no duration"
# 209 frames of 24 ms hold the 5 s; the prober estimates from the stream.
awk -v d="$duration" 'BEGIN { split(d, p, " "); s = p[1] * 3600 + p[2] * 60 + p[3];
  if (s < 4.95 || s > 5.10) { print "FAIL: duration " s " s"; exit 1 } }'
echo "transport stream holds MPEG-1 Layer II, 48000 Hz, stereo, $duration"
