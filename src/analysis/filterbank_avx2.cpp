// AVX2 windowing and folding of the filterbank: the products of the scalar
// kernel, and each folded value summed over m = 0 .. 7 in the same order, four
// outputs per step, each product formed where the fold needs it. Built for
// AVX2 by its own target attribute (never FMA: no product is fused with a
// sum) and chosen at set-up only on a processor that has AVX2.
#include "analysis/filterbank_kernels.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstdint>

#define MPAENC_AVX2 __attribute__((target("avx2")))

namespace mpaenc {

namespace {

// The products h[n] w[n] of n .. n + 3.
MPAENC_AVX2 inline __m256d products(const double* h, const double* w, std::int32_t n) {
  return _mm256_mul_pd(_mm256_loadu_pd(h + n), _mm256_loadu_pd(w + n));
}

// The products of n - 3 .. n, last first.
MPAENC_AVX2 inline __m256d products_down(const double* h, const double* w, std::int32_t n) {
  return _mm256_permute4x64_pd(products(h, w, n - 3), 0x1b);
}

MPAENC_AVX2 inline double product(const double* h, const double* w, std::int32_t n) {
  return h[n] * w[n];
}

}  // namespace

MPAENC_AVX2 void fb_window_and_fold_avx2(const double* h, const double (&w)[512], double (&s)[32]) {
  // All sums advance together over m, so that their chains of additions
  // overlap; each one still adds its terms in increasing m.
  double y0 = 0.0;
  __m256d upper[4] = {_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd(),
                      _mm256_setzero_pd()};
  __m256d lower[3] = {_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd()};
  double tail[3] = {0.0, 0.0, 0.0};
  for (std::int32_t m = 0; m < 512; m += 64) {
    y0 += product(h, w, 47 + m);
    // s[16 - j] .. s[13 - j] for j = 0, 4, 8, 12.
    for (std::int32_t g = 0; g < 4; ++g) {
      const std::int32_t j = 4 * g;
      upper[g] = _mm256_add_pd(
          upper[g], _mm256_add_pd(products_down(h, w, 63 - j + m), products(h, w, 31 + j + m)));
    }
    // s[17 + k] .. s[20 + k] for k = 0, 4, 8; then k = 12, 13, 14 one by one.
    for (std::int32_t g = 0; g < 3; ++g) {
      const std::int32_t k = 4 * g;
      lower[g] = _mm256_add_pd(
          lower[g], _mm256_sub_pd(products_down(h, w, 30 - k + m), products(h, w, k + m)));
    }
    for (std::int32_t k = 12; k <= 14; ++k) {
      tail[k - 12] += product(h, w, 30 - k + m) - product(h, w, k + m);
    }
  }
  s[0] = y0;
  for (std::int32_t g = 0; g < 4; ++g) {
    _mm256_storeu_pd(s + 13 - 4 * g, _mm256_permute4x64_pd(upper[g], 0x1b));
  }
  for (std::int32_t g = 0; g < 3; ++g) {
    _mm256_storeu_pd(s + 17 + 4 * g, lower[g]);
  }
  for (std::int32_t k = 12; k <= 14; ++k) {
    s[17 + k] = tail[k - 12];
  }
}

}  // namespace mpaenc

#endif
