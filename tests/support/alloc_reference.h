// SPDX-License-Identifier: BSD-2-Clause
// Plain forms of allocation quantities for tests: the codes of one sample,
// and the bits a frame needs when every coded subband takes the lowest index
// whose SNR covers its ratio (the count the allocation's estimate makes
// without a search).
#pragma once

#include <cstdint>

#include "alloc/alloc_tables.h"
#include "alloc/coding_params.h"
#include "alloc/quant_kernels.h"
#include "common/frame_arrays.h"

namespace mpaenc::test {

// The quantiser of one normalised sample x (nominally -1 <= x < 1).
// Layer II: (x + 1) * half_steps[quant_class] truncated, 0 .. steps - 1.
// Layer I, allocation index n (1 .. 14) with its coefficients a and b: n + 1
// bits whose top bit is the inverted sign, 0 .. 2^(n+1) - 2. Out-of-range x
// gives the nearest end code and NaN gives 0.
inline std::uint32_t layer2_sample_code(double x, std::uint32_t quant_class, std::uint32_t steps) {
  return layer2_code(x, half_steps[quant_class], static_cast<double>(steps), steps);
}
inline std::uint32_t layer1_sample_code(double x, double a, double b, std::uint32_t n) {
  const std::int32_t top = std::int32_t{1} << n;
  return layer1_code(x, a, b, static_cast<double>(top), top, 2 * top - 2);
}

// Header, CRC, allocation fields and, for each coded channel of each subband
// below sblimit, the sample, SCFSI and scale-factor bits of the lowest index
// (below the highest) whose SNR is at least the channel's ratio (a shared
// subband: both channels' ratios).
std::int32_t layer2_noise_free_bits(const alloc_constants& ac, const smr_rows& smr,
                                    const scfsi_rows& scfsi, const coding_params& cp);
// The same for Layer I, indices up to 13 (a shared subband's second channel
// up to 14); the CRC word is not counted.
std::int32_t layer1_noise_free_bits(const smr_rows& smr, const coding_params& cp);

}  // namespace mpaenc::test
