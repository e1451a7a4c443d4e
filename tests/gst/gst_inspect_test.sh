#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# gst-inspect-1.0 documents the element, every property and every preset.
. "$(dirname "$0")/gst_common.sh"
need_tool gst-inspect-1.0
out="$work_dir/inspect.txt"
gst-inspect-1.0 mpaenc >"$out" 2>&1 || { cat "$out"; fail "gst-inspect-1.0 mpaenc failed"; }
for prop in preset layer mode bitrate psy-model crc emphasis private copyright original; do
  grep -Eq "^  $prop +: [A-Z]" "$out" || fail "property $prop is not documented"
done
for nick in default vcd svcd dvd dvb mmv dvhs hdv; do
  grep -Eq "\): $nick +- " "$out" || fail "preset $nick is not documented"
done
for nick in auto stereo joint-stereo dual-channel mono; do
  grep -Eq "\): $nick +- " "$out" || fail "mode $nick is not documented"
done
grep -q "Codec/Encoder/Audio" "$out" || fail "no encoder class"
grep -q "format: S16LE" "$out" || fail "no S16LE sink caps"
grep -q "mpegversion: 1" "$out" || fail "no MPEG-1 source caps"
echo "gst-inspect-1.0 documents mpaenc"
