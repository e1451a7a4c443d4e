// SPDX-License-Identifier: BSD-2-Clause
// AVX2 windowing and folding of the filterbank: the products of the scalar
// kernel, and each folded value summed over m = 0 .. 7 in the same order, four
// outputs per step, each product formed where the fold needs it. Runs of four
// blocks fold the four together, reading the runs of values the fold takes
// last first from the mirrored history and window, then take the cosine
// transform of all four in the lanes of one vector, each lane the network's
// operations on one block.
// Built for AVX2 by its own target attribute (never FMA: no product is fused
// with a sum) and chosen at set-up only on a processor that has AVX2.
#include "analysis/filterbank_kernels.h"
#include "analysis/filterbank_network.h"
#include "common/vector_target.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstdint>
#include <cstring>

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

// Folds into s[0] .. s[31] and writes s[32] as well (room for 36 values).
MPAENC_AVX2 inline void fold(const double* h, const double (&w)[512], double* s) {
  // All sums advance together over m, so that their chains of additions
  // overlap; each one still adds its terms in increasing m.
  double y0 = 0.0;
  __m256d upper[4] = {_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd(),
                      _mm256_setzero_pd()};
  __m256d lower[4] = {_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd(),
                      _mm256_setzero_pd()};
  for (std::int32_t m = 0; m < 512; m += 64) {
    y0 += product(h, w, 47 + m);
    // s[16 - j] .. s[13 - j] for j = 0, 4, 8, 12.
    for (std::int32_t g = 0; g < 4; ++g) {
      const std::int32_t j = 4 * g;
      upper[g] = _mm256_add_pd(
          upper[g], _mm256_add_pd(products_down(h, w, 63 - j + m), products(h, w, 31 + j + m)));
    }
    // s[17 + k] .. s[20 + k] for k = 0, 4, 8, 12; the last lane of k = 12
    // (k = 15) sums p[15 + m] - p[15 + m] and goes to s[32], unused.
    for (std::int32_t g = 0; g < 4; ++g) {
      const std::int32_t k = 4 * g;
      lower[g] = _mm256_add_pd(
          lower[g], _mm256_sub_pd(products_down(h, w, 30 - k + m), products(h, w, k + m)));
    }
  }
  s[0] = y0;
  for (std::int32_t g = 0; g < 4; ++g) {
    _mm256_storeu_pd(s + 13 - 4 * g, _mm256_permute4x64_pd(upper[g], 0x1b));
  }
  for (std::int32_t g = 0; g < 4; ++g) {
    _mm256_storeu_pd(s + 17 + 4 * g, lower[g]);
  }
}

// The fold of four consecutive blocks (windows at h, h + 32, h + 64 and
// h + 96) into folded[b][0 .. 32], the values of fold for each block: the
// same products and sums, each sum still over increasing m. The blocks share
// the window, so each run of four window values is loaded once for all four;
// the sums go in passes of two groups of four outputs for the four blocks,
// few enough to stay in registers.
template <bool upper, std::int32_t g0>
MPAENC_AVX2 inline void fold4_pass(const double* h, const double* r, const double* w,
                                   const double* wr, double (*folded)[36]) {
  __m256d sum[4][2];
  for (std::int32_t b = 0; b < 4; ++b) {
    sum[b][0] = _mm256_setzero_pd();
    sum[b][1] = _mm256_setzero_pd();
  }
  for (std::int32_t m = 0; m < 512; m += 64) {
    for (std::int32_t i = 0; i < 2; ++i) {
      const std::int32_t g = g0 + i;
      // The products of down, down - 1, .. down - 3 pair with those of
      // up .. up + 3: s[16 - j] .. s[13 - j] for j = 4g (upper), or
      // s[17 + k] .. s[20 + k] for k = 4g (lower, k = 15 going to s[32]).
      const std::int32_t down = upper ? 63 - 4 * g + m : 30 - 4 * g + m;
      const std::int32_t up = upper ? 31 + 4 * g + m : 4 * g + m;
      // w[down], w[down - 1], .. w[down - 3] from the mirrored window.
      const __m256d w_down = _mm256_loadu_pd(wr + 511 - down);
      const __m256d w_up = _mm256_loadu_pd(w + up);
      for (std::int32_t b = 0; b < 4; ++b) {
        const double* const hb = h + 32 * b;
        // h[down] .. h[down - 3] of block b from the mirrored history: the
        // products of the same two values as in the scalar fold.
        const __m256d p_down = _mm256_mul_pd(_mm256_loadu_pd(r - 32 * b - down), w_down);
        const __m256d p_up = _mm256_mul_pd(_mm256_loadu_pd(hb + up), w_up);
        sum[b][i] = _mm256_add_pd(
            sum[b][i], upper ? _mm256_add_pd(p_down, p_up) : _mm256_sub_pd(p_down, p_up));
      }
    }
  }
  for (std::int32_t b = 0; b < 4; ++b) {
    for (std::int32_t i = 0; i < 2; ++i) {
      const std::int32_t g = g0 + i;
      if (upper) {
        _mm256_storeu_pd(folded[b] + 13 - 4 * g, _mm256_permute4x64_pd(sum[b][i], 0x1b));
      } else {
        _mm256_storeu_pd(folded[b] + 17 + 4 * g, sum[b][i]);
      }
    }
  }
}

MPAENC_AVX2 inline void fold4(const double* h, const double* r, const double* w, const double* wr,
                              double (*folded)[36]) {
  double y0[4] = {0.0, 0.0, 0.0, 0.0};
  for (std::int32_t m = 0; m < 512; m += 64) {
    for (std::int32_t b = 0; b < 4; ++b) {
      y0[b] += product(h + 32 * b, w, 47 + m);
    }
  }
  for (std::int32_t b = 0; b < 4; ++b) {
    folded[b][0] = y0[b];
  }
  fold4_pass<true, 0>(h, r, w, wr, folded);
  fold4_pass<true, 2>(h, r, w, wr, folded);
  fold4_pass<false, 0>(h, r, w, wr, folded);
  fold4_pass<false, 2>(h, r, w, wr, folded);
}

// The 4 x 4 transpose: r[i] lane j becomes t[j] lane i.
MPAENC_AVX2 inline void transpose(const __m256d (&r)[4], __m256d (&t)[4]) {
  const __m256d lo01 = _mm256_unpacklo_pd(r[0], r[1]);
  const __m256d hi01 = _mm256_unpackhi_pd(r[0], r[1]);
  const __m256d lo23 = _mm256_unpacklo_pd(r[2], r[3]);
  const __m256d hi23 = _mm256_unpackhi_pd(r[2], r[3]);
  t[0] = _mm256_permute2f128_pd(lo01, lo23, 0x20);
  t[1] = _mm256_permute2f128_pd(hi01, hi23, 0x20);
  t[2] = _mm256_permute2f128_pd(lo01, lo23, 0x31);
  t[3] = _mm256_permute2f128_pd(hi01, hi23, 0x31);
}

}  // namespace

MPAENC_AVX2 void fb_convert_avx2(const std::int16_t* in, double* out, double* mirror,
                                 std::int32_t n) {
  for (std::int32_t i = 0; i < n; i += 8) {
    const __m256i wide =
        _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)));
    const __m256d first = _mm256_cvtepi32_pd(_mm256_castsi256_si128(wide));
    const __m256d second = _mm256_cvtepi32_pd(_mm256_extracti128_si256(wide, 1));
    _mm256_storeu_pd(out + i, first);
    _mm256_storeu_pd(out + i + 4, second);
    _mm256_storeu_pd(mirror - i - 3, _mm256_permute4x64_pd(first, 0x1b));
    _mm256_storeu_pd(mirror - i - 7, _mm256_permute4x64_pd(second, 0x1b));
  }
}

MPAENC_AVX2 void fb_window_and_fold_avx2(const double* h, const double (&w)[512], double (&s)[32]) {
  double folded[36];
  fold(h, w, folded);
  std::memcpy(s, folded, sizeof s);
}

MPAENC_AVX2 void fb_blocks4_avx2(const double* h, const double* r, const double (&w)[512],
                                 const double (&wr)[512], const double (&c)[32],
                                 double (*out)[32]) {
  alignas(32) double folded[4][36];
  fold4(h, r, w, wr, folded);
  // s[k] holds value k of the four blocks, block b in lane b.
  __m256d s[32];
  for (std::int32_t k = 0; k < 32; k += 4) {
    const __m256d rows[4] = {_mm256_load_pd(&folded[0][k]), _mm256_load_pd(&folded[1][k]),
                             _mm256_load_pd(&folded[2][k]), _mm256_load_pd(&folded[3][k])};
    __m256d cols[4];
    transpose(rows, cols);
    for (std::int32_t i = 0; i < 4; ++i) {
      s[k + i] = cols[i];
    }
  }
  fb_network::cosine_network(c, s);
  for (std::int32_t k = 0; k < 32; k += 4) {
    const __m256d rows[4] = {s[fb_network::output_order[k]], s[fb_network::output_order[k + 1]],
                             s[fb_network::output_order[k + 2]],
                             s[fb_network::output_order[k + 3]]};
    __m256d cols[4];
    transpose(rows, cols);
    for (std::int32_t b = 0; b < 4; ++b) {
      _mm256_storeu_pd(&out[b][k], cols[b]);
    }
  }
}

}  // namespace mpaenc

#endif
