#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The element's bytes are the command-line encoder's for the same settings
# and PCM; with gapless=true they are the same bytes and the frames that hold
# the decoder delay (none, one, in Layer I up to two). $2 is the
# command-line encoder.
. "$(dirname "$0")/gst_common.sh"
cli=${2:?command-line encoder}
need_tool gst-launch-1.0
[ -x "$cli" ] || fail "no command-line encoder at $cli"

# rate channels samples | CLI options | element properties
while IFS='|' read -r format cli_opts props; do
  read -r rate channels samples <<<"$format"
  pcm="$work_dir/in_${rate}_$channels.raw"
  gst-launch-1.0 -q audiotestsrc wave=sine freq=997 volume=0.7 num-buffers=1 \
    samplesperbuffer="$samples" ! audio/x-raw,format=S16LE,rate="$rate",channels="$channels" \
    ! filesink location="$pcm" || fail "no PCM for $format"
  from_cli="$work_dir/cli.mp"
  from_gst="$work_dir/gst.mp"
  rm -f "$from_cli" "$from_gst"
  # shellcheck disable=SC2086 # the options are words
  "$cli" -q --raw --raw-rate "$rate" --raw-channels "$channels" $cli_opts "$pcm" "$from_cli" \
    || fail "CLI $cli_opts failed"
  raw_caps="rawaudioparse use-sink-caps=false format=pcm pcm-format=s16le sample-rate=$rate"
  raw_caps+=" num-channels=$channels"
  # shellcheck disable=SC2086
  gst-launch-1.0 -q filesrc location="$pcm" ! $raw_caps ! mpaenc $props \
    ! filesink location="$from_gst" || fail "mpaenc $props failed"
  cmp "$from_cli" "$from_gst" || fail "mpaenc $props differs from mpaenc $cli_opts"

  # gapless: the CLI's bytes, then the frames of the delay.
  # shellcheck disable=SC2086
  gst-launch-1.0 -q filesrc location="$pcm" ! $raw_caps ! mpaenc $props gapless=true \
    ! filesink location="$from_gst" || fail "mpaenc $props gapless=true failed"
  cli_size=$(stat -c %s "$from_cli")
  gst_size=$(stat -c %s "$from_gst")
  cmp -n "$cli_size" "$from_cli" "$from_gst" || fail "gapless mpaenc $props: not the CLI's bytes"
  [ "$gst_size" -lt $((cli_size + 1800)) ] || fail "gapless mpaenc $props: $gst_size bytes"
  echo "$format: $cli_opts == $props ($cli_size bytes, gapless $gst_size)"
done <<'TABLE'
44100 2 44100||
48000 2 48000|-m joint -b 192 -p 1 --crc|mode=joint bitrate=192 psy-model=1 crc=on
32000 1 20000|-b 96 -e ccitt --private --copyright --original|bitrate=96 emphasis=ccitt private=true copyright=true original=true
44100 2 30000|-l 1 -b 384 -m dual -e 50/15|layer=1 bitrate=384 mode=dual emphasis=50/15
48000 1 9216|-l 1 -b 192 -p 1|layer=1 bitrate=192 psy-model=1
48000 2 48000|-P dvd|preset=dvd
48000 2 40000|-P dvd-dual -m dual|preset=dvd-dual mode=dual
44100 2 44100|-P vcd|preset=vcd
48000 2 30000|-P hdv -p 1|preset=hdv psy-model=1
32000 2 30000|-P dvb -l 1 -b 320|preset=dvb layer=1 bitrate=320
TABLE
echo "the element's bytes are the CLI's"
