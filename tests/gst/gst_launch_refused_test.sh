#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# gst-launch-1.0 with settings that the library refuses, or property values
# outside their range, fails with the message and writes nothing.
. "$(dirname "$0")/gst_common.sh"
need_tool gst-launch-1.0
out="$work_dir/out.mp2"
log="$work_dir/log.txt"

refused() {  # expected text, then the mpaenc properties
  local want=$1
  shift
  local attempt status
  # gst-launch-1.0 itself now and then stays in its main loop after the
  # several errors that a refused negotiation posts (seen on a loaded
  # machine, with the streaming thread waiting for preroll in the sink):
  # such a run is cut off and tried again.
  for attempt in 1 2 3; do
    rm -f "$out"
    status=0
    timeout 30 gst-launch-1.0 audiotestsrc num-buffers=20 ! audio/x-raw,rate=44100,channels=2 \
      ! mpaenc "$@" ! filesink location="$out" >"$log" 2>&1 || status=$?
    [ "$status" -ne 124 ] && break
  done
  [ "$status" -ne 0 ] || { cat "$log"; fail "mpaenc $* was accepted"; }
  [ "$status" -ne 124 ] || { cat "$log"; fail "mpaenc $*: gst-launch-1.0 hung three times"; }
  grep -qF "$want" "$log" || { cat "$log"; fail "mpaenc $*: no \"$want\""; }
  [ ! -s "$out" ] || fail "mpaenc $*: bytes were written"
}

refused "A003:Invalid audio layer (1) for VCD, should be 2" preset=vcd layer=1
refused "A020:Invalid audio sample rate (44100) for DVD, should be 48000" preset=dvd
refused "A026:Invalid audio emphasis (2), should be 0, 1 or 3" emphasis=reserved
refused "100 kbit/s is not a Layer 2 bit rate" bitrate=100
refused "A023:Invalid audio layer (3), range is 1 .. 2" layer=3
refused "A024:Invalid audio psychoacoustic model (0), range is 1 .. 2" psy-model=0
refused 'could not set property "preset"' preset=laserdisc
echo "refused settings fail cleanly"
