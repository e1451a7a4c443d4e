// SPDX-License-Identifier: BSD-2-Clause
// Psychoacoustic model 1: tables, set-up and the per-frame analysis.
#pragma once

#include <cstdint>

#include "common/frame_arrays.h"

namespace mpaenc {

struct coding_params;
struct exact_math_kernels;
struct m1_kernel_set;
struct model1_state;

// layer 1 is Layer I, anything else Layer II; sample_rate_index 0 = 44.1 kHz,
// 1 = 48 kHz, 2 = 32 kHz. The model runs `kernels` and `math` until the
// next set-up.
void model1_setup(model1_state& st, std::int32_t layer, std::int32_t sample_rate_index,
                  const m1_kernel_set& kernels, const exact_math_kernels& math);

// Writes smr[c][0 .. 31] for every channel of cp.
void model1_layer1(model1_state& st, const pcm_rows& pcm, const scale_max_rows& scale_max,
                   smr_rows& smr, const coding_params& cp);
// Writes smr[c][0 .. sblimit - 1] for every channel of cp.
void model1_layer2(model1_state& st, const pcm_rows& pcm, const scale_max_rows& scale_max,
                   smr_rows& smr, const coding_params& cp);

}  // namespace mpaenc
