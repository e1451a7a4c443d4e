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
void layer1_distribute(const alloc_constants& ac, const smr_rows& smr, allocation_rows& allocation,
                       std::int32_t& bit_budget, const coding_params& cp);
void layer1_quantise(const alloc_constants& ac, const scalefactor_rows& sf,
                     const subband_rows& samples, const scalefactor_block& joint_sf,
                     const subband_block& joint, const allocation_rows& allocation,
                     sample_code_rows& codes, const coding_params& cp);

void layer2_allocate(const alloc_constants& ac, const smr_rows& smr, const scfsi_rows& scfsi,
                     allocation_rows& allocation, std::int32_t& bit_budget, coding_params& cp);
void layer2_distribute(const alloc_constants& ac, const smr_rows& smr, const scfsi_rows& scfsi,
                       allocation_rows& allocation, std::int32_t& bit_budget,
                       const coding_params& cp);
void layer2_quantise(const alloc_constants& ac, const scalefactor_rows& sf,
                     const subband_rows& samples, const scalefactor_block& joint_sf,
                     const subband_block& joint, const allocation_rows& allocation,
                     sample_code_rows& codes, const coding_params& cp);

}  // namespace mpaenc
