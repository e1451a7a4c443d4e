#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# gst-inspect-1.0 shows the element as GStreamer users expect it: rank
# primary, the BSD licence, what it encodes, ranges for layer and psy-model,
# the CLI's words in every enum, crc defaulting to auto, every preset.
. "$(dirname "$0")/gst_common.sh"
need_tool gst-inspect-1.0
out="$work_dir/inspect.txt"
gst-inspect-1.0 mpaenc >"$out" 2>&1 || { cat "$out"; fail "gst-inspect-1.0 mpaenc failed"; }

has() {  # extended regular expression, what it shows
  grep -Eq -- "$1" "$out" || { cat "$out"; fail "no $2"; }
}
has "^  Rank +primary \(256\)$" "rank primary"
has "^  License +BSD$" "BSD licence"
has "^  Description +Encodes 16-bit PCM .* into MPEG-1 audio Layer I or Layer II" "description"
has "Codec/Encoder/Audio" "encoder class"
has "format: S16LE" "S16LE sink caps"
has "mpegversion: 1" "MPEG-1 source caps"

# Each property, then a line of its block: its type and range or default.
prop_line() {  # property, extended regular expression of a line in its block
  awk -v p="$1" '$1 == p && $2 == ":" { on = 1; next } on && /^  [a-z]/ { on = 0 } on' "$out" \
    | grep -Eq -- "$2" || { cat "$out"; fail "property $1: no \"$2\""; }
}
while read -r prop line; do
  prop_line "$prop" "$line"
done <<'TABLE'
layer Integer\. Range: 1 - 2 Default: 2
psy-model Integer\. Range: 1 - 2 Default: 2
bitrate Integer\. Range: 0 - 448 Default: 0
crc Enum "GstMpaEncCrc" Default: -1, "auto"
mode Enum "GstMpaEncMode" Default: -1, "auto"
emphasis Enum "GstMpaEncEmphasis" Default: 0, "none"
preset Enum "GstMpaEncPreset" Default: 0, "default"
gapless Boolean\. Default: false
delay Integer\. Range: 481 - 545 Default: 481
private Boolean\. Default: false
copyright Boolean\. Default: false
original Boolean\. Default: false
TABLE

# Enum values, as "(value): nick": the CLI's words, and nothing else.
enum_values() {  # property
  awk -v p="$1" '$1 == p && $2 == ":" { on = 1; next } on && /^  [a-z]/ { on = 0 }
    on && /^ +\(-?[0-9]+\): / { print $1, $2 }' "$out" | tr '\n' ' '
}
while read -r prop want; do
  got=$(enum_values "$prop")
  [ "$got" = "$want " ] || fail "$prop values: \"$got\", want \"$want \""
done <<'TABLE'
crc (-1): auto (1): on (0): off
mode (-1): auto (0): stereo (1): joint (2): dual (3): mono
emphasis (0): none (1): 50/15 (3): ccitt
preset (0): default (1): vcd (3): svcd (4): dvd (14): dvd-dual (8): dvb (9): mmv (10): dvhs (18): hdv
TABLE
echo "gst-inspect-1.0 shows mpaenc as GStreamer users expect"
