#!/usr/bin/env bash
# gst-launch-1.0 with settings that the library refuses, or property values
# outside their range, fails with the message and writes nothing.
. "$(dirname "$0")/gst_common.sh"
need_tool gst-launch-1.0
out="$work_dir/out.mp2"
log="$work_dir/log.txt"

refused() {  # expected text, then the mpaenc properties
  local want=$1
  shift
  rm -f "$out"
  if gst-launch-1.0 audiotestsrc num-buffers=20 ! audio/x-raw,rate=44100,channels=2 \
    ! mpaenc "$@" ! filesink location="$out" >"$log" 2>&1; then
    cat "$log"; fail "mpaenc $* was accepted"
  fi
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
