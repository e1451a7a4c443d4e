// SPDX-License-Identifier: BSD-2-Clause
// Quantiser kernels: the codes of one subband's column of twelve blocks. The
// scalar kernels define the codes (layer1_code, layer2_code below);
// a vector variant computes every product and sum of a sample in the same
// order, several blocks per step, and gives the same codes.
#pragma once

#include <cstdint>

#include "common/frame_arrays.h"

namespace mpaenc {

// The Layer I quantiser with its index's constants: top = 2^n (the inverted
// sign bit), scale = top as a double, largest = 2 * top - 2 (the all-ones
// code is not valid). Every value converted lies in [0, top], so 32 bits
// hold it.
inline std::uint32_t layer1_code(double x, double a, double b, double scale, std::int32_t top,
                                 std::int32_t largest) {
  const double d = x * a + b;
  std::int32_t code = 0;
  if (d >= 0.0) {
    const double v = d * scale;
    // v < 2^n keeps the conversion in range; anything above already lies
    // past the valid codes.
    code = v < scale ? (top | static_cast<std::int32_t>(v)) : largest;
  } else {
    const double v = (d + 1.0) * scale;
    // Only a sample below -1 or NaN fails v > 0; truncation would give 0 or
    // an out-of-range value there.
    code = v > 0.0 ? static_cast<std::int32_t>(v) : 0;
  }
  if (code > largest) code = largest;
  return static_cast<std::uint32_t>(code);
}

// The Layer II quantiser with its class's constants: half = half_steps of
// the class, top = steps as a double.
inline std::uint32_t layer2_code(double x, double half, double top, std::uint32_t steps) {
  const double v = (x + 1.0) * half;
  // Negative, NaN and too-large products are settled before the conversion,
  // which is undefined outside the target's range. For -1 <= x < 1 the
  // product lies in [0, steps) and converts unchanged; x = +1 gives steps
  // itself, one above the largest code, and is clamped with the rest.
  if (!(v >= 0.0)) return 0;
  if (v >= top) return steps - 1;
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(v));
}

// One part's samples and codes, [block][subband].
using part_samples = double[blocks][subbands];
using part_codes = std::uint32_t[blocks][subbands];

// A Layer I column: the codes of (*src)[blk][sb] * reciprocal at allocation
// index n (1 .. 14) with its coefficients a and b, to (*dst)[blk][sb] for
// every block.
struct layer1_column {
  const part_samples* src;
  part_codes* dst;
  double reciprocal;
  double a;
  double b;
  std::int32_t sb;
  std::uint32_t n;
};

// A Layer II column of one part: half = half_steps of the class, steps its
// number of steps.
struct layer2_column {
  const part_samples* src;
  part_codes* dst;
  double reciprocal;
  double half;
  std::int32_t sb;
  std::uint32_t steps;
};

using layer1_columns_kernel = void (*)(const layer1_column* columns, std::int32_t count);
using layer2_columns_kernel = void (*)(const layer2_column* columns, std::int32_t count);

struct quant_kernel_set {
  const char* name;
  layer1_columns_kernel layer1_columns;
  layer2_columns_kernel layer2_columns;
};

void layer1_columns_scalar(const layer1_column* columns, std::int32_t count);
void layer2_columns_scalar(const layer2_column* columns, std::int32_t count);
// Run only on a processor with AVX2: four blocks per step, one in each lane.
void layer1_columns_avx2(const layer1_column* columns, std::int32_t count);
void layer2_columns_avx2(const layer2_column* columns, std::int32_t count);

// The scalar set, always built; the reference for every other set.
extern const quant_kernel_set quant_scalar_set;
#if defined(__x86_64__)
// Runs only on a processor with AVX2.
extern const quant_kernel_set quant_avx2_set;
#endif

}  // namespace mpaenc
