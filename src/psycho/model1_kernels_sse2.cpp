// SPDX-License-Identifier: BSD-2-Clause
// SSE2 kernel of model 1: the scalar transform's operations in the same order
// on two butterflies (two values of j) per step. Two stages at a time hold
// their four quarters in registers (each value still takes its stage's
// butterfly before the next stage's): stage 0 with stage 1, then pairs of
// stages down to half-width 4 or 2; a stage of half-width 2 left over runs
// with the last stage's pairs and energies.
#include "psycho/model1_kernels.h"
#include "psycho/model1_state.h"

#if defined(__x86_64__)

#include <emmintrin.h>

#include <cstdint>

namespace mpaenc {

namespace {

struct complex2 {
  __m128d r;
  __m128d i;
};

inline complex2 load(const double* re, const double* im, std::int32_t at) {
  return {_mm_loadu_pd(re + at), _mm_loadu_pd(im + at)};
}

inline void store(double* re, double* im, std::int32_t at, const complex2& v) {
  _mm_storeu_pd(re + at, v.r);
  _mm_storeu_pd(im + at, v.i);
}

// The butterfly of a pair (a, b) with factor w: a <- a + b, b <- (a - b) w.
inline void butterfly(complex2& a, complex2& b, __m128d wr, __m128d wi) {
  const __m128d dr = _mm_sub_pd(a.r, b.r);
  const __m128d di = _mm_sub_pd(a.i, b.i);
  a.r = _mm_add_pd(a.r, b.r);
  a.i = _mm_add_pd(a.i, b.i);
  b.r = _mm_sub_pd(_mm_mul_pd(dr, wr), _mm_mul_pd(di, wi));
  b.i = _mm_add_pd(_mm_mul_pd(dr, wi), _mm_mul_pd(di, wr));
}

// Stages of half-widths h and h / 2 (h >= 4) over quarters a, c, e, g of
// every block of 2h values, two values of j per step.
void two_stages(double* re, double* im, const double* ur, const double* ui, std::int32_t n,
                std::int32_t h) {
  const std::int32_t q = h / 2;
  const double* u1r = ur + (n - 2 * h);
  const double* u1i = ui + (n - 2 * h);
  const double* u2r = ur + (n - h);
  const double* u2i = ui + (n - h);
  for (std::int32_t b = 0; b < n; b += 2 * h) {
    for (std::int32_t j = 0; j < q; j += 2) {
      complex2 a = load(re, im, b + j);
      complex2 c = load(re, im, b + j + q);
      complex2 e = load(re, im, b + j + h);
      complex2 g = load(re, im, b + j + h + q);
      butterfly(a, e, _mm_loadu_pd(u1r + j), _mm_loadu_pd(u1i + j));
      butterfly(c, g, _mm_loadu_pd(u1r + j + q), _mm_loadu_pd(u1i + j + q));
      const __m128d wr = _mm_loadu_pd(u2r + j);
      const __m128d wi = _mm_loadu_pd(u2i + j);
      butterfly(a, c, wr, wi);
      butterfly(e, g, wr, wi);
      store(re, im, b + j, a);
      store(re, im, b + j + q, c);
      store(re, im, b + j + h, e);
      store(re, im, b + j + h + q, g);
    }
  }
}

}  // namespace

void m1_fft_sse2(model1_state& st, std::int32_t n) {
  double* re = st.m1_re;
  double* im = st.m1_im;
  const double* x = st.m1_fft_input;
  const double* ur = st.m1_u_re;
  const double* ui = st.m1_u_im;

  // Stage 0 (imaginary parts zero, their products skipped) with stage 1.
  {
    const std::int32_t h = n / 2;
    const std::int32_t q = n / 4;
    const __m128d zero = _mm_setzero_pd();
    const double* u2r = ur + h;
    const double* u2i = ui + h;
    for (std::int32_t j = 0; j < q; j += 2) {
      const __m128d xa = _mm_loadu_pd(x + j);
      const __m128d xc = _mm_loadu_pd(x + j + q);
      const __m128d xe = _mm_loadu_pd(x + j + h);
      const __m128d xg = _mm_loadu_pd(x + j + h + q);
      const __m128d d0 = _mm_sub_pd(xa, xe);
      const __m128d d1 = _mm_sub_pd(xc, xg);
      complex2 a = {_mm_add_pd(xa, xe), zero};
      complex2 c = {_mm_add_pd(xc, xg), zero};
      complex2 e = {_mm_mul_pd(d0, _mm_loadu_pd(ur + j)), _mm_mul_pd(d0, _mm_loadu_pd(ui + j))};
      complex2 g = {_mm_mul_pd(d1, _mm_loadu_pd(ur + j + q)),
                    _mm_mul_pd(d1, _mm_loadu_pd(ui + j + q))};
      const __m128d wr = _mm_loadu_pd(u2r + j);
      const __m128d wi = _mm_loadu_pd(u2i + j);
      butterfly(a, c, wr, wi);
      butterfly(e, g, wr, wi);
      store(re, im, j, a);
      store(re, im, j + q, c);
      store(re, im, j + h, e);
      store(re, im, j + h + q, g);
    }
  }

  std::int32_t h = n / 8;
  for (; h >= 4; h /= 4) two_stages(re, im, ur, ui, n, h);

  double* pe = st.m1_pair_energy;
  if (h == 2) {
    // Half-width 2 on each block of four (positions 0, 1 against 2, 3), then
    // the last stage's pairs (0, 1) and (2, 3): the sums of each pair in one
    // lane give the even positions 0 and 2 in order.
    const __m128d wr = _mm_loadu_pd(ur + n - 4);
    const __m128d wi = _mm_loadu_pd(ui + n - 4);
    for (std::int32_t i = 0; i < n; i += 4) {
      complex2 a = load(re, im, i);
      complex2 c = load(re, im, i + 2);
      butterfly(a, c, wr, wi);
      const __m128d r0 = _mm_add_pd(_mm_unpacklo_pd(a.r, c.r), _mm_unpackhi_pd(a.r, c.r));
      const __m128d i0 = _mm_add_pd(_mm_unpacklo_pd(a.i, c.i), _mm_unpackhi_pd(a.i, c.i));
      _mm_storeu_pd(pe + i / 2, _mm_add_pd(_mm_mul_pd(r0, r0), _mm_mul_pd(i0, i0)));
    }
  } else {
    // Pairs (i, i + 1) and (i + 2, i + 3): the sums of each pair in one lane.
    for (std::int32_t i = 0; i < n; i += 4) {
      const __m128d ra = _mm_loadu_pd(re + i);
      const __m128d rb = _mm_loadu_pd(re + i + 2);
      const __m128d ia = _mm_loadu_pd(im + i);
      const __m128d ib = _mm_loadu_pd(im + i + 2);
      const __m128d r0 = _mm_add_pd(_mm_unpacklo_pd(ra, rb), _mm_unpackhi_pd(ra, rb));
      const __m128d i0 = _mm_add_pd(_mm_unpacklo_pd(ia, ib), _mm_unpackhi_pd(ia, ib));
      _mm_storeu_pd(pe + i / 2, _mm_add_pd(_mm_mul_pd(r0, r0), _mm_mul_pd(i0, i0)));
    }
  }
  for (std::int32_t k = 0; k < n / 2; ++k) st.m1_energy[k] = pe[st.m1_line_pair[k]];
}

}  // namespace mpaenc

#endif
