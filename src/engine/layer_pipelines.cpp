// SPDX-License-Identifier: BSD-2-Clause
// The Layer I and Layer II frame pipelines: the fixed order of stages from
// pcm_frame to the frame's last fill bit.
#include <cstdint>
#include <cstring>

#include "alloc/allocation.h"
#include "analysis/filterbank.h"
#include "analysis/scalefactors.h"
#include "bitstream/frame_format.h"
#include "bitstream/writer_ops.h"
#include "engine/encoder.h"
#include "engine/engine.h"
#include "psycho/model1.h"
#include "psycho/model2.h"

namespace mpaenc {

namespace {

bool joint_stereo(const mpeg_a_encoder& enc) { return enc.coding_params.coded_mode == 1; }
bool crc_protected(const mpeg_a_encoder& enc) { return enc.settings.crc_state != 0; }
bool uses_model1(const mpeg_a_encoder& enc) { return enc.settings.psy_model == 1; }

// Model 2 for every coded channel, each result copied into smr[ch].
void run_model2(mpeg_a_encoder& enc, std::int32_t layer) {
  for (std::int32_t ch = 0; ch < enc.num_channels; ++ch) {
    model2_analyse(enc.m2, enc.pcm_frame[ch], enc.m2.m2_history[ch], ch, layer, enc.m2.m2_result);
    std::memcpy(enc.smr[ch], enc.m2.m2_result, sizeof enc.smr[ch]);
  }
}

// The budget the allocation left, as zero bits up to the frame's length.
void put_fill_bits(bit_writer& w, std::int32_t bit_budget) {
  if (bit_budget > 0) put_zero_bits(w, static_cast<std::uint32_t>(bit_budget));
}

}  // namespace

void layer1_pipeline(mpeg_a_encoder& enc) {
  bit_writer& w = enc.writer;
  coding_params& cp = enc.coding_params;

  // Channels keep their own history and cursor, so each channel's blocks
  // can run together.
  for (std::int32_t ch = 0; ch < enc.num_channels; ++ch) {
    filterbank_blocks(enc.fb, enc.pcm_cursor[ch], ch, enc.subband_samples[ch][0], blocks);
  }
  layer1_scalefactors(*enc.kernels.scalefactors, enc.subband_samples, enc.scalefactor,
                      enc.num_channels);
  if (joint_stereo(enc)) {
    layer1_combine(enc.subband_samples, enc.joint_samples);
    layer1_scalefactors(*enc.kernels.scalefactors, &enc.joint_samples, &enc.joint_scalefactor, 1);
  }
  layer1_scale_max(enc.scalefactor, cp, enc.scale_max);

  if (uses_model1(enc)) {
    model1_layer1(enc.m1, enc.pcm_frame, enc.scale_max, enc.smr, cp);
  } else {
    run_model2(enc, 1);
  }

  layer1_allocate(enc.alloc, enc.smr, enc.allocation, enc.bit_budget, cp);
  // The CRC covers this frame's header fields and allocation, so it follows
  // the allocation and precedes the header word it is written after.
  if (crc_protected(enc)) layer1_crc(cp, enc.allocation, enc.crc_word);
  write_header(w, *cp.header);
  if (crc_protected(enc)) put_bits(w, enc.crc_word, 16);
  layer1_write_allocation(w, enc.allocation, cp);
  layer1_write_scalefactors(w, enc.scalefactor, enc.allocation, cp);
  layer1_quantise(enc.alloc, enc.scalefactor, enc.subband_samples, enc.joint_scalefactor,
                  enc.joint_samples, enc.allocation, enc.sample_codes, cp);
  layer1_write_samples(w, enc.sample_codes, enc.allocation, cp);
  put_fill_bits(w, enc.bit_budget);
}

void layer2_pipeline(mpeg_a_encoder& enc) {
  bit_writer& w = enc.writer;
  coding_params& cp = enc.coding_params;

  for (std::int32_t part = 0; part < parts; ++part) {
    for (std::int32_t ch = 0; ch < enc.num_channels; ++ch) {
      filterbank_blocks(enc.fb, enc.pcm_cursor[ch], ch, enc.subband_samples[ch][part], blocks);
    }
  }
  layer2_scalefactors(*enc.kernels.scalefactors, enc.subband_samples, enc.scalefactor,
                      enc.num_channels, cp.sblimit);
  // The maxima come from the indices as computed, before choose_scfsi
  // rewrites the parts that are not transmitted.
  layer2_scale_max(enc.scalefactor, cp, enc.scale_max);
  if (joint_stereo(enc)) {
    layer2_combine(enc.subband_samples, enc.joint_samples, cp.sblimit);
    layer2_scalefactors(*enc.kernels.scalefactors, &enc.joint_samples, &enc.joint_scalefactor, 1,
                        cp.sblimit);
  }

  if (uses_model1(enc)) {
    model1_layer2(enc.m1, enc.pcm_frame, enc.scale_max, enc.smr, cp);
  } else {
    run_model2(enc, 2);
  }

  choose_scfsi(enc.scalefactor, enc.scfsi, cp);
  layer2_allocate(enc.alloc, enc.smr, enc.scfsi, enc.allocation, enc.bit_budget, cp);
  if (crc_protected(enc)) layer2_crc(cp, enc.allocation, enc.scfsi, enc.crc_word);
  write_header(w, *cp.header);
  if (crc_protected(enc)) put_bits(w, enc.crc_word, 16);
  layer2_write_allocation(w, enc.allocation, cp);
  layer2_write_scalefactors(w, enc.allocation, enc.scfsi, enc.scalefactor, cp);
  // The quantiser reads the indices as choose_scfsi left them.
  layer2_quantise(enc.alloc, enc.scalefactor, enc.subband_samples, enc.joint_scalefactor,
                  enc.joint_samples, enc.allocation, enc.sample_codes, cp);
  layer2_write_samples(w, enc.sample_codes, enc.allocation, cp);
  put_fill_bits(w, enc.bit_budget);
}

}  // namespace mpaenc
