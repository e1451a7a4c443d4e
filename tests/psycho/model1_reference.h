// SPDX-License-Identifier: BSD-2-Clause
// Model 1's steps in their plain form, one C library call per exp and log10
// in the order the algorithm meets them: the oracle that the library's
// batched steps must match bit for bit.
#pragma once

#include <cstdint>

#include "psycho/model1_state.h"
#include "psycho/model1_steps.h"

namespace mpaenc::test {

void reference_line_levels(model1_state& st, const model1_layout& lay, std::int32_t ch);
void reference_tonal_components(model1_state& st, const model1_layout& lay);
void reference_noise_components(model1_state& st);
void reference_global_threshold(model1_state& st, bool lowered);

}  // namespace mpaenc::test
