// AVX2 kernel of model 1: the scalar transform's operations in the same order
// on four butterflies (four values of j) per step. Two stages at a time hold
// their four quarters in registers (each value still takes its stage's
// butterfly before the next stage's), and the stage of half-width 2 runs with
// the last stage's pairs and energies on eight values per step. Built for
// AVX2 by its own target attribute (never FMA: no product is fused with a
// sum) and chosen at set-up only on a processor that has AVX2.
#include "psycho/model1_kernels.h"
#include "psycho/model1_state.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstdint>

#define MPAENC_AVX2 __attribute__((target("avx2")))

namespace mpaenc {

namespace {

// The butterfly of a pair (a, b) with factor w: a <- a + b, b <- (a - b) w.
MPAENC_AVX2 inline void butterfly(__m256d& ar, __m256d& ai, __m256d& br, __m256d& bi, __m256d wr,
                                  __m256d wi) {
  const __m256d dr = _mm256_sub_pd(ar, br);
  const __m256d di = _mm256_sub_pd(ai, bi);
  ar = _mm256_add_pd(ar, br);
  ai = _mm256_add_pd(ai, bi);
  br = _mm256_sub_pd(_mm256_mul_pd(dr, wr), _mm256_mul_pd(di, wi));
  bi = _mm256_add_pd(_mm256_mul_pd(dr, wi), _mm256_mul_pd(di, wr));
}

struct complex4 {
  __m256d r;
  __m256d i;
};

MPAENC_AVX2 inline complex4 load(const double* re, const double* im, std::int32_t at) {
  return {_mm256_loadu_pd(re + at), _mm256_loadu_pd(im + at)};
}

MPAENC_AVX2 inline void store(double* re, double* im, std::int32_t at, const complex4& v) {
  _mm256_storeu_pd(re + at, v.r);
  _mm256_storeu_pd(im + at, v.i);
}

// Stages of half-widths h and h / 2 (h >= 8) over quarters a, b, c, d of
// every block of 2h values, four values of j per step.
MPAENC_AVX2 void two_stages(double* re, double* im, const double* ur, const double* ui,
                            std::int32_t n, std::int32_t h) {
  const std::int32_t q = h / 2;
  const double* u1r = ur + (n - 2 * h);
  const double* u1i = ui + (n - 2 * h);
  const double* u2r = ur + (n - h);
  const double* u2i = ui + (n - h);
  for (std::int32_t b = 0; b < n; b += 2 * h) {
    for (std::int32_t j = 0; j < q; j += 4) {
      complex4 a = load(re, im, b + j);
      complex4 c = load(re, im, b + j + q);
      complex4 e = load(re, im, b + j + h);
      complex4 g = load(re, im, b + j + h + q);
      butterfly(a.r, a.i, e.r, e.i, _mm256_loadu_pd(u1r + j), _mm256_loadu_pd(u1i + j));
      butterfly(c.r, c.i, g.r, g.i, _mm256_loadu_pd(u1r + j + q), _mm256_loadu_pd(u1i + j + q));
      const __m256d wr = _mm256_loadu_pd(u2r + j);
      const __m256d wi = _mm256_loadu_pd(u2i + j);
      butterfly(a.r, a.i, c.r, c.i, wr, wi);
      butterfly(e.r, e.i, g.r, g.i, wr, wi);
      store(re, im, b + j, a);
      store(re, im, b + j + q, c);
      store(re, im, b + j + h, e);
      store(re, im, b + j + h + q, g);
    }
  }
}

}  // namespace

MPAENC_AVX2 void m1_fft_avx2(model1_state& st, std::int32_t n) {
  double* re = st.m1_re;
  double* im = st.m1_im;
  const double* x = st.m1_fft_input;
  const double* ur = st.m1_u_re;
  const double* ui = st.m1_u_im;

  // Stage 0 (imaginary parts zero, their products skipped) with stage 1.
  {
    const std::int32_t h = n / 2;
    const std::int32_t q = n / 4;
    const __m256d zero = _mm256_setzero_pd();
    const double* u2r = ur + h;
    const double* u2i = ui + h;
    for (std::int32_t j = 0; j < q; j += 4) {
      const __m256d xa = _mm256_loadu_pd(x + j);
      const __m256d xc = _mm256_loadu_pd(x + j + q);
      const __m256d xe = _mm256_loadu_pd(x + j + h);
      const __m256d xg = _mm256_loadu_pd(x + j + h + q);
      const __m256d d0 = _mm256_sub_pd(xa, xe);
      const __m256d d1 = _mm256_sub_pd(xc, xg);
      complex4 a = {_mm256_add_pd(xa, xe), zero};
      complex4 c = {_mm256_add_pd(xc, xg), zero};
      complex4 e = {_mm256_mul_pd(d0, _mm256_loadu_pd(ur + j)),
                    _mm256_mul_pd(d0, _mm256_loadu_pd(ui + j))};
      complex4 g = {_mm256_mul_pd(d1, _mm256_loadu_pd(ur + j + q)),
                    _mm256_mul_pd(d1, _mm256_loadu_pd(ui + j + q))};
      const __m256d wr = _mm256_loadu_pd(u2r + j);
      const __m256d wi = _mm256_loadu_pd(u2i + j);
      butterfly(a.r, a.i, c.r, c.i, wr, wi);
      butterfly(e.r, e.i, g.r, g.i, wr, wi);
      store(re, im, j, a);
      store(re, im, j + q, c);
      store(re, im, j + h, e);
      store(re, im, j + h + q, g);
    }
  }

  std::int32_t h = n / 8;
  for (; h >= 8; h /= 4) two_stages(re, im, ur, ui, n, h);
  if (h == 4) {
    const __m256d wr = _mm256_loadu_pd(ur + n - 8);
    const __m256d wi = _mm256_loadu_pd(ui + n - 8);
    for (std::int32_t b = 0; b < n; b += 8) {
      complex4 a = load(re, im, b);
      complex4 c = load(re, im, b + 4);
      butterfly(a.r, a.i, c.r, c.i, wr, wi);
      store(re, im, b, a);
      store(re, im, b + 4, c);
    }
  }

  // Half-width 2 on two blocks of four (lanes: positions 0, 1, 4, 5 against
  // 2, 3, 6, 7), then the pairs of the last stage: the horizontal sums give
  // the even positions 0, 2, 4, 6 in order.
  const __m128d w2r = _mm_loadu_pd(ur + n - 4);
  const __m128d w2i = _mm_loadu_pd(ui + n - 4);
  const __m256d wr = _mm256_insertf128_pd(_mm256_castpd128_pd256(w2r), w2r, 1);
  const __m256d wi = _mm256_insertf128_pd(_mm256_castpd128_pd256(w2i), w2i, 1);
  double* pe = st.m1_pair_energy;
  for (std::int32_t i = 0; i < n; i += 8) {
    const __m256d r0 = _mm256_loadu_pd(re + i);
    const __m256d r1 = _mm256_loadu_pd(re + i + 4);
    const __m256d i0 = _mm256_loadu_pd(im + i);
    const __m256d i1 = _mm256_loadu_pd(im + i + 4);
    __m256d ar = _mm256_permute2f128_pd(r0, r1, 0x20);
    __m256d ai = _mm256_permute2f128_pd(i0, i1, 0x20);
    __m256d br = _mm256_permute2f128_pd(r0, r1, 0x31);
    __m256d bi = _mm256_permute2f128_pd(i0, i1, 0x31);
    butterfly(ar, ai, br, bi, wr, wi);
    const __m256d sr = _mm256_hadd_pd(ar, br);
    const __m256d si = _mm256_hadd_pd(ai, bi);
    _mm256_storeu_pd(pe + i / 2, _mm256_add_pd(_mm256_mul_pd(sr, sr), _mm256_mul_pd(si, si)));
  }

  const __m256d zero = _mm256_setzero_pd();
  const __m256d all_lanes = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
  for (std::int32_t k = 0; k < n / 2; k += 4) {
    const __m128i at = _mm_loadu_si128(reinterpret_cast<const __m128i*>(st.m1_line_pair + k));
    _mm256_storeu_pd(st.m1_energy + k, _mm256_mask_i32gather_pd(zero, pe, at, all_lanes, 8));
  }
}

}  // namespace mpaenc

#endif
