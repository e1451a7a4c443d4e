// SPDX-License-Identifier: BSD-2-Clause
// Bit allocation and quantisation of both layers.
#pragma once

#include <cstdint>

#include "alloc/coding_params.h"
#include "common/frame_arrays.h"

namespace mpaenc {

// Joint-stereo decision (joint-stereo streams only: rewrites the header's
// mode and mode_extension and cp.bound), then the distribution. bit_budget
// enters as the frame's length in bits and leaves as the bits unspent.
void layer1_allocate(const alloc_constants& ac, const smr_rows& smr, allocation_rows& allocation,
                     std::int32_t& bit_budget, coding_params& cp);
std::int32_t layer1_noise_free_bits(const smr_rows& smr, const coding_params& cp);
void layer1_distribute(const alloc_constants& ac, const smr_rows& smr, allocation_rows& allocation,
                       std::int32_t& bit_budget, const coding_params& cp);
void layer1_quantise(const alloc_constants& ac, const scalefactor_rows& sf,
                     const subband_rows& samples, const scalefactor_block& joint_sf,
                     const subband_block& joint, const allocation_rows& allocation,
                     sample_code_rows& codes, const coding_params& cp);

void layer2_allocate(const alloc_constants& ac, const smr_rows& smr, const scfsi_rows& scfsi,
                     allocation_rows& allocation, std::int32_t& bit_budget, coding_params& cp);
std::int32_t layer2_noise_free_bits(const alloc_constants& ac, const smr_rows& smr,
                                    const scfsi_rows& scfsi, const coding_params& cp);
void layer2_distribute(const alloc_constants& ac, const smr_rows& smr, const scfsi_rows& scfsi,
                       allocation_rows& allocation, std::int32_t& bit_budget,
                       const coding_params& cp);
void layer2_quantise(const alloc_constants& ac, const scalefactor_rows& sf,
                     const subband_rows& samples, const scalefactor_block& joint_sf,
                     const subband_block& joint, const allocation_rows& allocation,
                     sample_code_rows& codes, const coding_params& cp);

// Quantiser kernels of one normalised sample x (nominally -1 <= x < 1).
// Layer II: (x + 1) * half_steps[quant_class] truncated, 0 .. steps - 1.
// Layer I, allocation index n (1 .. 14) with its coefficients a and b: n + 1
// bits whose top bit is the inverted sign, 0 .. 2^(n+1) - 2. Out-of-range
// x gives the nearest end code and NaN gives 0, never an overflowing
// conversion.
std::uint32_t layer2_sample_code(double x, std::uint32_t quant_class, std::uint32_t steps);
std::uint32_t layer1_sample_code(double x, double a, double b, std::uint32_t n);

}  // namespace mpaenc
