// SPDX-License-Identifier: BSD-2-Clause
// Plain scale-factor indices for tests: the linear search over the table,
// and whole frames' indices one subband at a time without a kernel set.
#pragma once

#include <cmath>
#include <cstdint>

#include "analysis/scalefactors.h"
#include "common/frame_arrays.h"
#include "common/tables.h"

namespace mpaenc::test {

// The largest k in 0 .. 62 with m <= scalefactor_table[k], or 0 when there is
// none (m > 2.0, or m is NaN), scanning k = 62 down to 0.
inline std::uint32_t scalefactor_index_linear(double m) {
  for (std::int32_t k = 62; k >= 0; --k) {
    if (m <= scalefactor_table[k]) return static_cast<std::uint32_t>(k);
  }
  return 0;
}

// Largest magnitude among the 12 samples of subband sb in one part.
inline double part_magnitude(const double (*part)[subbands], std::int32_t sb) {
  double m = 0.0;
  for (std::int32_t blk = 0; blk < blocks; ++blk) {
    const double a = std::fabs(part[blk][sb]);
    if (a > m) m = a;
  }
  return m;
}

// Index of part 0 of each subband (linear search), for `channels` channels
// (samples and index point at channel 0).
inline void layer1_scalefactors(const subband_block* samples, scalefactor_block* index,
                                std::int32_t channels) {
  for (std::int32_t ch = 0; ch < channels; ++ch) {
    for (std::int32_t sb = 0; sb < subbands; ++sb) {
      index[ch][0][sb] = scalefactor_index_linear(part_magnitude(samples[ch][0], sb));
    }
  }
}

// Indices of the three parts of each subband below sblimit (binary search).
inline void layer2_scalefactors(const subband_block* samples, scalefactor_block* index,
                                std::int32_t channels, std::int32_t sblimit) {
  for (std::int32_t ch = 0; ch < channels; ++ch) {
    for (std::int32_t part = 0; part < parts; ++part) {
      for (std::int32_t sb = 0; sb < sblimit; ++sb) {
        index[ch][part][sb] = scalefactor_index_binary(part_magnitude(samples[ch][part], sb));
      }
    }
  }
}

}  // namespace mpaenc::test
