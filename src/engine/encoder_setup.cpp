// SPDX-License-Identifier: BSD-2-Clause
// mpegOutAudioInit and the set-up of an instance for one stream.
#include <cstdint>
#include <cstring>

#include "alloc/alloc_tables.h"
#include "analysis/filterbank.h"
#include "bitstream/writer_ops.h"
#include "common/messages.h"
#include "common/tables.h"
#include "engine/encoder.h"
#include "engine/engine.h"
#include "engine/kernels.h"
#include "psycho/model1.h"
#include "psycho/model2.h"

namespace mpaenc {

namespace {

// The two-bit sampling_frequency code of a rate in Hz, or -1.
std::int32_t sample_rate_code(std::int32_t sample_rate) {
  switch (sample_rate) {
    case 44100:
      return 0;
    case 48000:
      return 1;
    case 32000:
      return 2;
    default:
      return -1;
  }
}

void fill_header(mpeg_a_encoder& enc) {
  const mpeg_a_settings& s = enc.settings;
  frame_header& h = enc.header;
  h.id = 1;
  h.layer = s.layer;
  h.error_protection = s.crc_state;
  h.bitrate_index = s.bitrate_code;
  h.sampling_frequency = enc.sample_rate_index;
  h.padding = 0;
  h.private_bit = s.private_bit;
  h.mode = s.mode;
  h.mode_extension = 0;
  h.copyright = s.copyright;
  h.original = s.original;
  h.emphasis = s.emphasis;
}

}  // namespace

std::int32_t encoder_setup(mpeg_a_encoder& enc) {
  const mpeg_a_settings& s = enc.settings;
  const bool layer1 = s.layer == 1;

  enc.sample_rate_index = sample_rate_code(enc.sample_rate);
  if (enc.sample_rate_index < 0) {
    enc.err_printf(message_format(1));
    return 2;
  }

  enc.sent_bits = 0.0;
  enc.extra_slot = 0;
  enc.frame_count = 0;
  enc.staged_count = 0;
  enc.input_pos = 0;

  // The kernel record first: every stage's set-up installs its sets from it.
  enc.kernels = kernels_of(enc.kernel_request);
  const kernel_record& k = enc.kernels;
  hartley_setup(enc.m2, 1024);
  model1_setup(enc.m1, s.layer, enc.sample_rate_index, *k.model1, *k.math);
  filterbank_setup(enc.fb, *k.filterbank);
  alloc_setup(enc.alloc, s, *k.quantisers);
  model2_setup(enc.m2, enc.sample_rate, s.layer, *k.model2, *k.math);

  std::memset(enc.pcm_frame, 0, sizeof enc.pcm_frame);
  std::memset(enc.allocation, 0, sizeof enc.allocation);
  std::memset(enc.scalefactor, 0, sizeof enc.scalefactor);
  std::memset(enc.joint_scalefactor, 0, sizeof enc.joint_scalefactor);
  std::memset(enc.scfsi, 0, sizeof enc.scfsi);
  std::memset(enc.smr, 0, sizeof enc.smr);
  std::memset(enc.scale_max, 0, sizeof enc.scale_max);
  std::memset(enc.m2.m2_result, 0, sizeof enc.m2.m2_result);
  std::memset(enc.m2.m2_history, 0, sizeof enc.m2.m2_history);

  fill_header(enc);
  coding_params& cp = enc.coding_params;
  cp.header = &enc.header;
  cp.coded_mode = s.mode;
  cp.alloc_table = nullptr;
  cp.table_number = -1;
  cp.channels = s.mode == 3 ? 1 : 2;

  if (layer1) {
    cp.sblimit = 32;
  } else {
    choose_alloc_table(cp, bitrate_table[2][s.bitrate_code], enc.sample_rate_index);
  }
  cp.bound = s.mode == 1 ? stereo_bound(s.layer, 0) : cp.sblimit;

  enc.num_channels = cp.channels;
  enc.bits_per_slot = layer1 ? 32 : 8;
  enc.samples_per_frame = layer1 ? 384 : 1152;

  // Each operation rounded to double in this order: the padding decisions
  // of the frame loop follow these exact values.
  const double frame_ms =
      static_cast<double>(enc.samples_per_frame) / khz_table[enc.sample_rate_index];
  const double bits_per_ms = (1.0 / static_cast<double>(enc.bits_per_slot)) *
                             static_cast<double>(bitrate_table[layer1 ? 1 : 2][s.bitrate_code]);
  enc.avg_slots = frame_ms * bits_per_ms;
  enc.whole_slots = static_cast<std::int32_t>(enc.avg_slots);
  enc.frac_slots = enc.avg_slots - static_cast<double>(enc.whole_slots);
  enc.slot_lag = -enc.frac_slots;
  if (enc.frac_slots == 0.0) enc.header.padding = 0;
  return 0;
}

}  // namespace mpaenc

// Binds the host's stream, then prepares the stream. A null instance or
// stream gives 2 with no message; a stream the writer cannot bind (an area
// size of 0) gives 2 after "A002:"; a failed set-up closes the writer again.
// The instance takes PCM only after this has returned 0.
int32_t mpegOutAudioInit(mpeg_a_encoder* encoder, out_stream* stream) {
  if (encoder == nullptr) return 2;
  mpeg_a_encoder& enc = *encoder;
  enc.stream_open = 0;
  if (stream == nullptr) return 2;

  mpaenc::bit_writer& w = enc.writer;
  if (mpaenc::bind(w, stream) != 0) {
    enc.err_printf(mpaenc::message_format(2));
    return 2;
  }
  if (mpaenc::encoder_setup(enc) != 0) {
    w.close(w, 0);
    return 2;
  }
  enc.stream_open = 1;
  return 0;
}
