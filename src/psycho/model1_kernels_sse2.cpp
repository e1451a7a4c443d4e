// SSE2 kernel of model 1: the scalar transform's operations in the same order
// on two butterflies (two values of j) per step.
#include "psycho/model1_kernels.h"
#include "psycho/model1_state.h"

#if defined(__x86_64__)

#include <emmintrin.h>

#include <cstdint>

namespace mpaenc {

void m1_fft_sse2(model1_state& st, std::int32_t n) {
  double* re = st.m1_re;
  double* im = st.m1_im;
  const double* x = st.m1_fft_input;
  const double* ur = st.m1_u_re;
  const double* ui = st.m1_u_im;

  const std::int32_t h0 = n / 2;
  const __m128d zero = _mm_setzero_pd();
  for (std::int32_t j = 0; j < h0; j += 2) {
    const __m128d a = _mm_loadu_pd(x + j);
    const __m128d b = _mm_loadu_pd(x + j + h0);
    const __m128d dr = _mm_sub_pd(a, b);
    _mm_storeu_pd(re + j, _mm_add_pd(a, b));
    _mm_storeu_pd(im + j, zero);
    _mm_storeu_pd(re + j + h0, _mm_mul_pd(dr, _mm_loadu_pd(ur + j)));
    _mm_storeu_pd(im + j + h0, _mm_mul_pd(dr, _mm_loadu_pd(ui + j)));
  }

  for (std::int32_t h = n / 4; h >= 2; h /= 2) {
    const std::int32_t base = n - 2 * h;
    for (std::int32_t b = 0; b < n; b += 2 * h) {
      for (std::int32_t j = 0; j < h; j += 2) {
        const std::int32_t i = b + j;
        const std::int32_t p = i + h;
        const __m128d rei = _mm_loadu_pd(re + i);
        const __m128d rep = _mm_loadu_pd(re + p);
        const __m128d imi = _mm_loadu_pd(im + i);
        const __m128d imp = _mm_loadu_pd(im + p);
        const __m128d wr = _mm_loadu_pd(ur + base + j);
        const __m128d wi = _mm_loadu_pd(ui + base + j);
        const __m128d dr = _mm_sub_pd(rei, rep);
        const __m128d di = _mm_sub_pd(imi, imp);
        _mm_storeu_pd(re + i, _mm_add_pd(rei, rep));
        _mm_storeu_pd(im + i, _mm_add_pd(imi, imp));
        _mm_storeu_pd(re + p, _mm_sub_pd(_mm_mul_pd(dr, wr), _mm_mul_pd(di, wi)));
        _mm_storeu_pd(im + p, _mm_add_pd(_mm_mul_pd(dr, wi), _mm_mul_pd(di, wr)));
      }
    }
  }

  // Pairs (i, i + 1) and (i + 2, i + 3): the sums of each pair in one lane.
  double* pe = st.m1_pair_energy;
  for (std::int32_t i = 0; i < n; i += 4) {
    const __m128d ra = _mm_loadu_pd(re + i);
    const __m128d rb = _mm_loadu_pd(re + i + 2);
    const __m128d ia = _mm_loadu_pd(im + i);
    const __m128d ib = _mm_loadu_pd(im + i + 2);
    const __m128d r0 = _mm_add_pd(_mm_unpacklo_pd(ra, rb), _mm_unpackhi_pd(ra, rb));
    const __m128d i0 = _mm_add_pd(_mm_unpacklo_pd(ia, ib), _mm_unpackhi_pd(ia, ib));
    _mm_storeu_pd(pe + i / 2, _mm_add_pd(_mm_mul_pd(r0, r0), _mm_mul_pd(i0, i0)));
  }
  for (std::int32_t k = 0; k < h0; ++k) st.m1_energy[k] = pe[st.m1_line_pair[k]];
}

}  // namespace mpaenc

#endif
