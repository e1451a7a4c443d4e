// SPDX-License-Identifier: BSD-2-Clause
// State of psychoacoustic model 2, kept in the instance.
#pragma once

#include <cstdint>

namespace mpaenc {

struct m2_kernel_set;
struct exact_math_kernels;

struct model2_state {
  // Kernels of the transform and the analysis steps, chosen by the set-up
  // (m2_kernels.h).
  const m2_kernel_set* m2_kernels;
  // exp and log over arrays (exact_math.h), chosen by the set-up.
  const exact_math_kernels* m2_math;
  // Hartley transform tables; the bit-reversal swaps are those of the scalar
  // tail.
  double m2_cos[256];
  std::int32_t m2_swaps[496][2];
  std::int32_t m2_swap_count;
  // Per twiddle index t = 1 .. n/8 - 1 of the set-up size n: cos and sin of
  // 2 pi t / n and of 2 pi 3t / n, read from m2_cos.
  double m2_twiddle[128][4];
  // The same twiddles by stage, for the butterflies j = 1 .. n/(8e) - 1 of the
  // stage of stride e (1, 2, 4, ...): cos 2 pi je/n, sin 2 pi je/n,
  // cos 2 pi 3je/n, sin 2 pi 3je/n at [0 .. 3][n/4 - n/(4e) + j].
  double m2_stage_twiddle[4][256];
  // The n/16 segments of 16 values that the width-16 stage and those below
  // work on (n >= 16), listed by the bit reversal of their index m: the
  // outputs of the segment listed k go to out[k + m2_reverse4[r] n/16]. Its
  // first value, and whether it is one block of width 16 (else two of 8).
  std::int32_t m2_seg_start[64];
  std::int32_t m2_seg_wide[64];
  // Per group of 4 (and of 2) consecutive list entries: bit k set where
  // entry k of the group is one block of width 16.
  std::int32_t m2_seg_mask4[16];
  std::int32_t m2_seg_mask2[32];

  double m2_window[1024];
  std::int32_t m2_shift;
  std::int32_t m2_kept;
  std::int32_t m2_span;
  std::int32_t m2_rate_index;  // 0 = 32 kHz, 1 = 44.1 kHz, 2 = 48 kHz
  double m2_line_bark[513];
  std::int32_t m2_partition[513];
  std::int32_t m2_part_count;  // partitions with lines: 59 at 32 kHz, else 63
  double m2_part_bark[63];
  std::int32_t m2_part_lines[63];
  double m2_spread[63][63];  // [receiving][spreading]
  std::int32_t m2_spread_first[63];
  std::int32_t m2_spread_end[63];
  // m2_spread transposed, [spreading][receiving], with zeros outside each
  // row's run [m2_spread_first, m2_spread_end) and in column 63
  // (m2_spread_row); and the union of the runs of receiving partitions 2g,
  // 2g + 1 and of 16g .. 16g + 15 (column 63 has an empty run). Vector
  // kernels sum a group over the union.
  // The rows lie in m2_spread_store from m2_spread_at (0 .. 3) on, chosen by
  // the set-up from this state's address so that they start on 32-byte
  // boundaries (the vector kernels' loads then never cross a cache line). A
  // copied state reads the same values, perhaps less aligned: slower, never
  // different; the instance itself is never copied (engine/encoder.h).
  double m2_spread_store[63 * 64 + 3];
  std::int32_t m2_spread_at;
  std::int32_t m2_pair_first[32];
  std::int32_t m2_pair_end[32];
  std::int32_t m2_group16_first[4];
  std::int32_t m2_group16_end[4];
  double m2_tmn[63];
  // The smallest SNR in dB of each partition: m2_min_snr at its whole Bark.
  double m2_part_min_snr[63];
  double m2_norm[63];
  // Per line j = 4b + k (b < 128, k < 4) the partition as lane of
  // nb[m2_line_base[b] ..] : its two 32-bit halves are elements
  // m2_line_lanes[b][2k], [2k + 1] of those four levels.
  std::int32_t m2_line_base[128];
  std::int32_t m2_line_lanes[128][8];
  // First line of each partition with lines; m2_part_start[m2_part_count] is 513.
  std::int32_t m2_part_start[64];
  // The masking factor of each partition for a fully tonal (unpredictability
  // at or below 0.05) and a fully noise-like (at or above 0.5) partition,
  // computed by set-up with the analysis's own expression.
  double m2_factor_tonal[63];
  double m2_factor_noise[63];

  // Per channel, carried from analysis to analysis.
  double m2_mag[2][2][513];   // [channel][age][line]
  double m2_h_hi[2][2][513];  // H[1024 - j]; lines 0 and 512: H[j]
  double m2_h_lo[2][2][513];  // H[j]
  double m2_prev_thr[2][513];
  std::int16_t m2_history[2][1056];

  std::int32_t m2_new;
  std::int32_t m2_old;
  std::int32_t m2_oldest;
  double m2_result[32];

  // Row k (spreading partition k) of the transposed spreading, 64 entries.
  const double* m2_spread_row(std::int32_t k) const {
    return m2_spread_store + m2_spread_at + 64 * k;
  }
};

}  // namespace mpaenc
