// SPDX-License-Identifier: BSD-2-Clause
// The instance record: one block from the host's allocator holds everything
// a stream needs, every stage's state included. It is created zero-filled by
// mpegOutAudioNew and must stay a trivial standard-layout aggregate. The
// engine and the api own it; a stage sees only its own sub-record and the
// per-frame arrays it is handed.
//
// An instance is never moved or copied once mpegOutAudioInit has set it up:
// coding_params.header points at the record's own header, pcm_cursor into
// its pcm_frame, and model 2 aligns its spreading rows (m2_spread_at) for
// the record's own address. The library only ever uses the block it was
// given by mpegOutAudioNew.
#pragma once

#include <cstdint>
#include <type_traits>

#include "alloc/coding_params.h"
#include "analysis/filterbank_state.h"
#include "bitstream/bit_writer.h"
#include "common/frame_arrays.h"
#include "engine/kernels.h"
#include "mpaenc/mpaenc.h"
#include "psycho/model1_state.h"
#include "psycho/model2_state.h"

struct mpeg_a_encoder {
  // Library interface: settings, sampling rate, host services.
  mpeg_a_settings settings;
  std::int32_t sample_rate;  // Hz
  mpaenc_printf err_printf;
  mpaenc_printf prg_printf;
  mpaenc_printf wrn_printf;
  mpaenc_printf inf_printf;
  mpaenc_allocator allocator;
  mpaenc_deallocator deallocator;

  mpaenc::bit_writer writer;

  // Frame engine: stream layout and frame accounting.
  std::int32_t sample_rate_index;  // 0 = 44.1 kHz, 1 = 48 kHz, 2 = 32 kHz
  frame_header header;             // the `frame_header` record of the stream
  mpaenc::coding_params coding_params;
  std::int32_t num_channels;
  std::int32_t bits_per_slot;
  std::int32_t samples_per_frame;
  double avg_slots;
  std::int32_t whole_slots;
  double frac_slots;
  double slot_lag;
  std::int32_t extra_slot;
  std::int32_t frame_count;
  double sent_bits;
  std::int16_t pcm_staging[2304];
  std::uint32_t staged_count;
  std::uint32_t input_pos;
  std::uint32_t frame_bits;
  mpaenc::pcm_rows pcm_frame;
  const std::int16_t* pcm_cursor[2];
  // 1 from a successful mpegOutAudioInit until mpegOutAudioDone; PutBytes and
  // Done touch no stream while it is 0 (never initialised, failed Init, done).
  std::int32_t stream_open;

  // Per-frame arrays handed from stage to stage.
  mpaenc::subband_rows subband_samples;
  mpaenc::subband_block joint_samples;
  mpaenc::scalefactor_rows scalefactor;
  mpaenc::scalefactor_block joint_scalefactor;
  mpaenc::scfsi_rows scfsi;
  mpaenc::scale_max_rows scale_max;
  mpaenc::smr_rows smr;
  mpaenc::allocation_rows allocation;
  mpaenc::sample_code_rows sample_codes;
  std::int32_t bit_budget;
  std::uint32_t crc_word;

  // The kernel family the next mpegOutAudioInit installs (force_kernel_set;
  // best in a new instance), and the record of the sets the stream runs,
  // filled by the set-up.
  mpaenc::kernel_set kernel_request;
  mpaenc::kernel_record kernels;

  // Stage state.
  mpaenc::alloc_constants alloc;
  mpaenc::filterbank_state fb;
  mpaenc::model1_state m1;
  mpaenc::model2_state m2;
};

static_assert(std::is_trivial_v<mpeg_a_encoder>);
static_assert(std::is_standard_layout_v<mpeg_a_encoder>);
