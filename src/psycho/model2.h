// SPDX-License-Identifier: BSD-2-Clause
// Psychoacoustic model 2: Hartley transform, set-up and analysis.
#pragma once

#include <cstdint>

namespace mpaenc {

struct exact_math_kernels;
struct model2_state;
struct m2_kernel_set;

void hartley_setup(model2_state& st, std::int32_t n);

// Reads the sampling rate in Hz and the layer (1 = Layer I, else Layer II).
// The model runs `kernels` and `math` until the next set-up. Call after
// hartley_setup.
void model2_setup(model2_state& st, std::int32_t sample_rate, std::int32_t layer,
                  const m2_kernel_set& kernels, const exact_math_kernels& math);

// Analyses the new samples of channel ch (row ch of pcm_frame) with the
// channel's history and writes 32 signal-to-mask ratios (dB) to result.
void model2_analyse(model2_state& st, const std::int16_t* samples, std::int16_t* history,
                    std::int32_t ch, std::int32_t layer, double (&result)[32]);

}  // namespace mpaenc
