// SPDX-License-Identifier: BSD-2-Clause
// Kernels of the analysis filterbank: windowing the history and folding the
// 512 products into the 32 inputs of the cosine transform, and whole runs of
// four blocks (fold and cosine transform). The scalar kernels define the
// values; a vector variant computes each product and each sum in the same
// order, several outputs or blocks per step, and gives the same bits.
#pragma once

#include <cstdint>

namespace mpaenc {

// Windows the 512 history values at h (16-bit values held as doubles) with w and folds the products
// into s[0 .. 31] so that the matrixing becomes a plain cosine transform of s.
using fb_fold_kernel = void (*)(const double* h, const double (&w)[512], double (&s)[32]);

// Four consecutive blocks whose windows start at h, h + 32, h + 64 and
// h + 96: each windowed and folded with w, transformed with the cosine table
// c (fb_cos), its 32 subband samples to out[0] .. out[3], subband 0 first.
// r holds the same history mirrored, r[-n] equal to h[n], and wr the window
// mirrored, wr[511 - n] equal to w[n], for kernels that want runs of values
// last first.
using fb_blocks4_kernel = void (*)(const double* h, const double* r, const double (&w)[512],
                                   const double (&wr)[512], const double (&c)[32],
                                   double (*out)[32]);

// The n (a multiple of 32) 16-bit values at in as doubles (exact) at
// out[0 .. n - 1] and, mirrored, at mirror[0], mirror[-1] .. mirror[1 - n].
using fb_convert_kernel = void (*)(const std::int16_t* in, double* out, double* mirror,
                                   std::int32_t n);

struct fb_kernel_set {
  const char* name;
  fb_convert_kernel convert;
  fb_fold_kernel window_and_fold;
  fb_blocks4_kernel blocks4;
};

void fb_convert_scalar(const std::int16_t* in, double* out, double* mirror, std::int32_t n);
void fb_window_and_fold_scalar(const double* h, const double (&w)[512], double (&s)[32]);
void fb_blocks4_scalar(const double* h, const double* r, const double (&w)[512],
                       const double (&wr)[512], const double (&c)[32], double (*out)[32]);
// Run only on a processor with AVX2. The four blocks' cosine transforms run
// in the four lanes of a vector, each lane the operations of one block.
void fb_convert_avx2(const std::int16_t* in, double* out, double* mirror, std::int32_t n);
void fb_window_and_fold_avx2(const double* h, const double (&w)[512], double (&s)[32]);
// The four-block kernel reads the runs the fold takes last first from the
// mirrored history and window instead of reversing them.
void fb_blocks4_avx2(const double* h, const double* r, const double (&w)[512],
                     const double (&wr)[512], const double (&c)[32], double (*out)[32]);

// The scalar set, always built; the reference for every other set.
extern const fb_kernel_set fb_scalar_set;
#if defined(__x86_64__)
// Runs only on a processor with AVX2.
extern const fb_kernel_set fb_avx2_set;
#endif

}  // namespace mpaenc
