// SPDX-License-Identifier: BSD-2-Clause
// The scalar quantiser kernels and the quantiser kernel sets.
#include "alloc/quant_kernels.h"

#include <cassert>
#include <cstdint>

namespace mpaenc {

// Only column q.sb of the destination is written, so columns for different subbands can share one
// code array.
void layer1_columns_scalar(const layer1_column* columns, std::int32_t count) {
  for (std::int32_t c = 0; c < count; ++c) {
    const layer1_column& q = columns[c];
    assert(q.n >= 1 && q.n <= 14);
    const std::int32_t top = std::int32_t{1} << q.n;
    const double scale = static_cast<double>(top);
    // For n = 3, top is 8 and largest 14: a full-scale positive sample would reach 15, all ones,
    // and is clamped to 14.
    const std::int32_t largest = 2 * top - 2;
    const part_samples& src = *q.src;
    part_codes& dst = *q.dst;
    for (std::int32_t blk = 0; blk < blocks; ++blk) {
      dst[blk][q.sb] = layer1_code(src[blk][q.sb] * q.reciprocal, q.a, q.b, scale, top, largest);
    }
  }
}

// Needs steps of at least 1: with 0, steps - 1 would wrap to the largest 32-bit value.
void layer2_columns_scalar(const layer2_column* columns, std::int32_t count) {
  for (std::int32_t c = 0; c < count; ++c) {
    const layer2_column& q = columns[c];
    const double top = static_cast<double>(q.steps);
    const part_samples& src = *q.src;
    part_codes& dst = *q.dst;
    for (std::int32_t blk = 0; blk < blocks; ++blk) {
      // With steps 3 and half 1.5, a scaled sample of 0.2 gives 1.8, so code 1.
      dst[blk][q.sb] = layer2_code(src[blk][q.sb] * q.reciprocal, q.half, top, q.steps);
    }
  }
}

const quant_kernel_set quant_scalar_set = {"scalar", &layer1_columns_scalar,
                                           &layer2_columns_scalar};
#if defined(__x86_64__)
// Being compiled in does not mean the processor can run it, so select it only after checking for
// AVX2.
const quant_kernel_set quant_avx2_set = {"avx2", &layer1_columns_avx2, &layer2_columns_avx2};
#endif

}  // namespace mpaenc
