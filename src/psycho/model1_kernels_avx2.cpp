// AVX2 kernel of model 1: the scalar transform's operations in the same order
// on four butterflies (four values of j) per step; the stage of half-width 2
// takes two per step. Built for AVX2 by its own target attribute (never FMA:
// no product is fused with a sum) and chosen at set-up only on a processor
// that has AVX2.
#include "psycho/model1_kernels.h"
#include "psycho/model1_state.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstdint>

#define MPAENC_AVX2 __attribute__((target("avx2")))

namespace mpaenc {

MPAENC_AVX2 void m1_fft_avx2(model1_state& st, std::int32_t n) {
  double* re = st.m1_re;
  double* im = st.m1_im;
  const double* x = st.m1_fft_input;
  const double* ur = st.m1_u_re;
  const double* ui = st.m1_u_im;

  const std::int32_t h0 = n / 2;
  const __m256d zero = _mm256_setzero_pd();
  const __m256d all_lanes = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
  for (std::int32_t j = 0; j < h0; j += 4) {
    const __m256d a = _mm256_loadu_pd(x + j);
    const __m256d b = _mm256_loadu_pd(x + j + h0);
    const __m256d dr = _mm256_sub_pd(a, b);
    _mm256_storeu_pd(re + j, _mm256_add_pd(a, b));
    _mm256_storeu_pd(im + j, zero);
    _mm256_storeu_pd(re + j + h0, _mm256_mul_pd(dr, _mm256_loadu_pd(ur + j)));
    _mm256_storeu_pd(im + j + h0, _mm256_mul_pd(dr, _mm256_loadu_pd(ui + j)));
  }

  for (std::int32_t h = n / 4; h >= 4; h /= 2) {
    const std::int32_t base = n - 2 * h;
    for (std::int32_t b = 0; b < n; b += 2 * h) {
      for (std::int32_t j = 0; j < h; j += 4) {
        const std::int32_t i = b + j;
        const std::int32_t p = i + h;
        const __m256d rei = _mm256_loadu_pd(re + i);
        const __m256d rep = _mm256_loadu_pd(re + p);
        const __m256d imi = _mm256_loadu_pd(im + i);
        const __m256d imp = _mm256_loadu_pd(im + p);
        const __m256d wr = _mm256_loadu_pd(ur + base + j);
        const __m256d wi = _mm256_loadu_pd(ui + base + j);
        const __m256d dr = _mm256_sub_pd(rei, rep);
        const __m256d di = _mm256_sub_pd(imi, imp);
        _mm256_storeu_pd(re + i, _mm256_add_pd(rei, rep));
        _mm256_storeu_pd(im + i, _mm256_add_pd(imi, imp));
        _mm256_storeu_pd(re + p, _mm256_sub_pd(_mm256_mul_pd(dr, wr), _mm256_mul_pd(di, wi)));
        _mm256_storeu_pd(im + p, _mm256_add_pd(_mm256_mul_pd(dr, wi), _mm256_mul_pd(di, wr)));
      }
    }
  }

  // Half-width 2: both butterflies of a block in the lanes of a pair.
  {
    const std::int32_t base = n - 4;
    const __m128d wr = _mm_loadu_pd(ur + base);
    const __m128d wi = _mm_loadu_pd(ui + base);
    for (std::int32_t i = 0; i < n; i += 4) {
      const __m128d rei = _mm_loadu_pd(re + i);
      const __m128d rep = _mm_loadu_pd(re + i + 2);
      const __m128d imi = _mm_loadu_pd(im + i);
      const __m128d imp = _mm_loadu_pd(im + i + 2);
      const __m128d dr = _mm_sub_pd(rei, rep);
      const __m128d di = _mm_sub_pd(imi, imp);
      _mm_storeu_pd(re + i, _mm_add_pd(rei, rep));
      _mm_storeu_pd(im + i, _mm_add_pd(imi, imp));
      _mm_storeu_pd(re + i + 2, _mm_sub_pd(_mm_mul_pd(dr, wr), _mm_mul_pd(di, wi)));
      _mm_storeu_pd(im + i + 2, _mm_add_pd(_mm_mul_pd(dr, wi), _mm_mul_pd(di, wr)));
    }
  }

  // Four pairs per step: the horizontal sums come as pairs 0, 2, 1, 3 and
  // are put back in order before the squares.
  double* pe = st.m1_pair_energy;
  for (std::int32_t i = 0; i < n; i += 8) {
    const __m256d r0 = _mm256_permute4x64_pd(
        _mm256_hadd_pd(_mm256_loadu_pd(re + i), _mm256_loadu_pd(re + i + 4)), 0xd8);
    const __m256d i0 = _mm256_permute4x64_pd(
        _mm256_hadd_pd(_mm256_loadu_pd(im + i), _mm256_loadu_pd(im + i + 4)), 0xd8);
    _mm256_storeu_pd(pe + i / 2, _mm256_add_pd(_mm256_mul_pd(r0, r0), _mm256_mul_pd(i0, i0)));
  }
  for (std::int32_t k = 0; k < h0; k += 4) {
    const __m128i at = _mm_loadu_si128(reinterpret_cast<const __m128i*>(st.m1_line_pair + k));
    _mm256_storeu_pd(st.m1_energy + k, _mm256_mask_i32gather_pd(zero, pe, at, all_lanes, 8));
  }
}

}  // namespace mpaenc

#endif
