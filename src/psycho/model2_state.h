// State of psychoacoustic model 2, kept in the instance.
#pragma once

#include <cstdint>

namespace mpaenc {

struct m2_kernel_set;

struct model2_state {
  // Kernels of the per-line step and the Hartley butterflies, chosen by the
  // set-up (m2_kernels.h).
  const m2_kernel_set* m2_kernels;
  // Hartley transform tables.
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
  double m2_tmn[63];
  double m2_norm[63];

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
};

}  // namespace mpaenc
