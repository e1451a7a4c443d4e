// SPDX-License-Identifier: BSD-2-Clause
// The stream's coding layout and the per-stream allocation constants.
#pragma once

#include <cstdint>

#include "mpaenc/mpaenc.h"

namespace mpaenc {

struct quant_kernel_set;

// One allocation index of a Layer II subband.
struct alloc_entry {
  std::uint32_t steps;        // quantisation steps; entry 0: 0
  std::uint32_t bits;         // bits of one codeword; entry 0: nbal, the allocation field width
  std::uint32_t group;        // 1 = three samples share a codeword, 3 = one codeword each
  std::uint32_t quant_class;  // 0 .. 16, index of the class tables
};

// A Layer II allocation table: [subband][allocation index].
using layer2_alloc_table = alloc_entry[32][16];

struct coding_params {
  frame_header* header;                   // the instance's header record
  std::int32_t coded_mode;                // settings mode, fixed for the stream
  const layer2_alloc_table* alloc_table;  // Layer II table in use; null in Layer I
  std::int32_t table_number;              // 0 .. 3; -1 until the first choice
  std::int32_t channels;                  // 1 in mono, else 2
  std::int32_t bound;                     // joint-stereo bound; sblimit outside joint stereo
  std::int32_t sblimit;                   // coded subbands: 32 (Layer I), 27, 30, 8 or 12
};

// Channels that carry their own data in subband sb: every channel below the
// bound, channel 0 alone from it.
inline std::int32_t coded_channels(const coding_params& cp, std::int32_t sb) {
  return sb < cp.bound ? cp.channels : 1;
}

// Width in bits of the Layer II allocation field of subband sb (entry 0's
// bits) in table t.
inline std::int32_t nbal(const layer2_alloc_table& t, std::int32_t sb) {
  return static_cast<std::int32_t>(t[sb][0].bits);
}

// Constants that the set-up installs for every stream.
struct alloc_constants {
  std::int32_t header_bits;               // 32
  std::int32_t crc_bits;                  // 16 with CRC protection, else 0
  const double* snr_table;                // SNR table of the stream's layer, dB
  const double* quant_a;                  // Layer I A coefficients, by allocation index - 1
  const double* quant_b;                  // Layer I B coefficients, by allocation index - 1
  double scale_reciprocal[64];            // 1 / scalefactor_table[i]
  const quant_kernel_set* quant_kernels;  // the quantiser kernels in use
};

}  // namespace mpaenc
