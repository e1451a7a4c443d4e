#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# encodebin with an MPEG-1 Layer II or Layer I profile picks mpaenc (rank
# primary; for Layer II twolamemp2enc, when installed, has the same rank and
# comes after it by name), and the stream decodes.
. "$(dirname "$0")/gst_common.sh"
need_tool gst-launch-1.0
need_element encodebin
for layer in 2 1; do
  out="$work_dir/layer$layer.mp$layer"
  log="$work_dir/layer$layer.txt"
  rm -f "$out"
  gst-launch-1.0 -v audiotestsrc num-buffers=100 \
    ! encodebin profile="audio/mpeg,mpegversion=1,layer=$layer" ! filesink location="$out" \
    >"$log" 2>&1 || { cat "$log"; fail "encodebin layer $layer failed"; }
  grep -q "GstMpaEnc:mpaenc" "$log" || { cat "$log"; fail "encodebin layer $layer chose another encoder"; }
  # A frame header of the layer: sync, ID 1, layer bits (II: 10, I: 11).
  head_hex=$(od -An -tx1 -N2 "$out" | tr -d ' ')
  case $layer in
    2) [[ $head_hex == fffc || $head_hex == fffd ]] || fail "layer 2 stream starts $head_hex" ;;
    1) [[ $head_hex == fffe || $head_hex == ffff ]] || fail "layer 1 stream starts $head_hex" ;;
  esac
  # 100 buffers of 1024 samples at 44100 Hz: 2.32 s, decoded by mpg123audiodec.
  samples=$(gst-launch-1.0 -q filesrc location="$out" ! mpegaudioparse ! mpg123audiodec \
    ! audioconvert ! audio/x-raw,format=S16LE,channels=1 ! filesink location=/dev/stdout | wc -c)
  [ $((samples / 2)) -ge 102400 ] || fail "layer $layer decodes to $((samples / 2)) samples"
done
echo "encodebin picks mpaenc for MPEG-1 Layer I and II"
