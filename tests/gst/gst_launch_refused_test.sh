#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# gst-launch-1.0 with settings that the library refuses, or a name no enum
# has, fails with the message and writes nothing; a value outside a
# property's range gets GLib's warning and leaves the property as it was.
. "$(dirname "$0")/gst_common.sh"
need_tool gst-launch-1.0
out="$work_dir/out.mp2"
log="$work_dir/log.txt"

refused() {  # expected text, then the mpaenc properties
  local want=$1
  shift
  local attempt status
  # gst-launch-1.0 itself now and then stays in its main loop after the
  # several errors that a refused negotiation posts (about one run in twenty:
  # the source sends EOS after its not-negotiated error, the sink prerolls on
  # it and waits there): such a run, which otherwise takes 0.1 s, is cut off
  # after 10 s and tried again.
  for attempt in 1 2 3; do
    rm -f "$out"
    status=0
    timeout 10 gst-launch-1.0 audiotestsrc num-buffers=20 ! audio/x-raw,rate=44100,channels=2 \
      ! mpaenc "$@" ! filesink location="$out" >"$log" 2>&1 || status=$?
    [ "$status" -ne 124 ] && break
  done
  [ "$status" -ne 0 ] || { cat "$log"; fail "mpaenc $* was accepted"; }
  [ "$status" -ne 124 ] || { cat "$log"; fail "mpaenc $*: gst-launch-1.0 hung three times"; }
  grep -qF "$want" "$log" || { cat "$log"; fail "mpaenc $*: no \"$want\""; }
  [ ! -s "$out" ] || fail "mpaenc $*: bytes were written"
}

while IFS='|' read -r want props; do
  # shellcheck disable=SC2086 # the properties are words
  refused "$want" $props
done <<'TABLE'
A003:Invalid audio layer (1) for VCD, should be 2|preset=vcd layer=1
A020:Invalid audio sample rate (44100) for DVD, should be 48000|preset=dvd
A018:Invalid audio mode (dual channel) for DVD|preset=dvd mode=dual
100 kbit/s is not a Layer II bit rate; valid values: 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384|bitrate=100
could not set property "preset"|preset=laserdisc
could not set property "emphasis"|emphasis=reserved
could not set property "mode"|mode=joint-stereo
could not set property "crc"|crc=true
TABLE

# Out of range: GLib's warning, and the stream of the default value.
for prop in layer=3 psy-model=0 bitrate=449; do
  rm -f "$out"
  timeout 30 gst-launch-1.0 audiotestsrc num-buffers=20 ! audio/x-raw,rate=44100,channels=2 \
    ! mpaenc "$prop" ! filesink location="$out" >"$log" 2>&1 || { cat "$log"; fail "$prop failed"; }
  grep -qF "invalid or out of range for property '${prop%%=*}'" "$log" \
    || { cat "$log"; fail "$prop: no range warning"; }
  [ -s "$out" ] || fail "$prop: no stream"
done
echo "refused settings fail cleanly"
