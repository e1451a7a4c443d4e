// SPDX-License-Identifier: BSD-2-Clause
// Inner kernels of model 1: the radix-2 transform with its line energies.
// The scalar kernel defines the values; a vector variant computes the same
// operations in the same order on two or four butterflies at once and gives
// the same bits.
#pragma once

#include <cstdint>

namespace mpaenc {

struct model1_state;
struct line_record;
struct model1_layout;
struct m1_tonal_marks;

// The transform of m1_fft_input (n = 512 or 1024 values, the size the state
// was set up for): leaves |X[k]|^2 in m1_energy[k] for k < n/2 and writes
// no value above (the set-up zeroes them); m1_re, m1_im and m1_pair_energy
// are scratch.
//
// Stage l (l = 0 .. M - 2, half-width h = n >> (l + 1)) takes butterfly j of
// every block with the factor m1_u_re/m1_u_im[n - (n >> l) + j], the value
// the recurrence u <- u * w of that stage reaches at j (stored by the
// set-up). Blocks are taken in increasing position: each butterfly touches
// only its own two values, so this order gives each value the operations of
// the recurrence's order. Stage 0 starts from a zero imaginary part and skips
// the products with it: they only change the sign of a zero, which leaves
// every magnitude, and so every energy, as it is. For the same reason a
// kernel may skip the products of a butterfly whose factor is exactly 1
// (j = 0) or whose values have zero imaginary parts (stage 1's first half).
// The last stage forms only the energies of the even positions, which the
// bit reversal sends below n/2. A kernel may keep its values in scratch of
// its own instead of m1_re and m1_im.
using m1_fft_kernel = void (*)(model1_state& st, std::int32_t n);

// The tonal step's marks of the lines (model1_tonal.h).
using m1_tonal_marks_kernel = void (*)(const line_record* lr, const model1_layout& lay,
                                       m1_tonal_marks& marks);

struct m1_kernel_set {
  const char* name;
  m1_fft_kernel fft;
  m1_tonal_marks_kernel tonal_marks;
};

void m1_fft_scalar(model1_state& st, std::int32_t n);
void m1_fft_sse2(model1_state& st, std::int32_t n);
// Runs only on a processor with AVX2.
void m1_fft_avx2(model1_state& st, std::int32_t n);

// The scalar set, always built; the reference for every other set.
extern const m1_kernel_set m1_scalar_set;
#if defined(__x86_64__)
extern const m1_kernel_set m1_sse2_set;
// Runs only on a processor with AVX2.
extern const m1_kernel_set m1_avx2_set;
#endif

}  // namespace mpaenc
