// SSE2 kernels of model 2: the scalar kernels' operations in the same order
// on two lines (or two butterflies) per step. SSE2 belongs to every x86-64
// processor, so these need no run-time check.
#include "psycho/m2_kernels.h"
#include "psycho/model2_state.h"

#if defined(__x86_64__)

#include <emmintrin.h>

#include <cmath>
#include <cstdint>

namespace mpaenc {

namespace {

__m128d select(__m128d mask, __m128d when_set, __m128d otherwise) {
  return _mm_or_pd(_mm_and_pd(mask, when_set), _mm_andnot_pd(mask, otherwise));
}

__m128d reversed(__m128d v) { return _mm_shuffle_pd(v, v, 1); }

}  // namespace

void m2_lines_sse2(const double (&x)[1024], const m2_line_ages& ages, double (&e)[513],
                   double (&c)[513]) {
  const __m128d zero = _mm_setzero_pd();
  const __m128d one = _mm_set1_pd(1.0);
  const __m128d two = _mm_set1_pd(2.0);
  // Halving by a product: x * 0.5 and x / 2.0 are the same exact value, rounded
  // alike, for every x.
  const __m128d half = _mm_set1_pd(0.5);
  const __m128d sign = _mm_set1_pd(-0.0);
  // Lines 1 .. 510 in pairs; 0, 511 and 512 (two of them real) by the scalar
  // line.
  m2_line(x, ages, e, c, 0);
  for (std::int32_t j = 1; j < 511; j += 2) {
    const __m128d lo = _mm_loadu_pd(x + j);
    const __m128d hi = reversed(_mm_loadu_pd(x + 1023 - j));
    const __m128d ej = _mm_mul_pd(_mm_add_pd(_mm_mul_pd(hi, hi), _mm_mul_pd(lo, lo)), half);
    _mm_storeu_pd(e + j, ej);
    const __m128d r = _mm_sqrt_pd(ej);

    const __m128d ro = _mm_loadu_pd(ages.mag_old + j);
    const __m128d hi_o = _mm_loadu_pd(ages.hi_old + j);
    const __m128d lo_o = _mm_loadu_pd(ages.lo_old + j);
    const __m128d roo = _mm_loadu_pd(ages.mag_oldest + j);
    const __m128d hi_oo = _mm_loadu_pd(ages.hi_oldest + j);
    const __m128d lo_oo = _mm_loadu_pd(ages.lo_oldest + j);
    const __m128d r_pred = _mm_sub_pd(_mm_mul_pd(two, ro), roo);

    const __m128d has_old = _mm_cmpneq_pd(ro, zero);
    __m128d cc = select(has_old, _mm_mul_pd(_mm_mul_pd(two, hi_o), lo_o), one);
    __m128d ss = select(has_old, _mm_sub_pd(_mm_mul_pd(hi_o, hi_o), _mm_mul_pd(lo_o, lo_o)), zero);
    __m128d d = select(has_old, _mm_mul_pd(two, _mm_mul_pd(ro, ro)), one);

    const __m128d has_oldest = _mm_cmpneq_pd(roo, zero);
    const __m128d t = _mm_mul_pd(_mm_mul_pd(_mm_add_pd(hi_oo, lo_oo), _mm_add_pd(cc, ss)), half);
    const __m128d rotated_c = _mm_sub_pd(t, _mm_mul_pd(lo_oo, ss));
    const __m128d rotated_s = _mm_sub_pd(t, _mm_mul_pd(hi_oo, cc));
    cc = select(has_oldest, rotated_c, cc);
    ss = select(has_oldest, rotated_s, ss);
    d = select(has_oldest, _mm_mul_pd(d, roo), d);

    const __m128d k = _mm_div_pd(_mm_mul_pd(two, r_pred), d);
    const __m128d a = _mm_sub_pd(_mm_mul_pd(cc, k), _mm_add_pd(hi, lo));
    const __m128d b = _mm_sub_pd(_mm_mul_pd(ss, k), _mm_sub_pd(hi, lo));
    const __m128d denominator = _mm_add_pd(r, _mm_andnot_pd(sign, r_pred));
    const __m128d cj = _mm_div_pd(_mm_sqrt_pd(_mm_add_pd(_mm_mul_pd(a, a), _mm_mul_pd(b, b))),
                                  _mm_mul_pd(two, denominator));
    _mm_storeu_pd(c + j, _mm_andnot_pd(_mm_cmpeq_pd(denominator, zero), cj));

    _mm_storeu_pd(ages.mag_oldest + j, r);
    _mm_storeu_pd(ages.hi_oldest + j, hi);
    _mm_storeu_pd(ages.lo_oldest + j, lo);
  }
  m2_line(x, ages, e, c, 511);
  m2_line(x, ages, e, c, 512);
}

void m2_twiddle_sse2_from(double* x, std::int32_t i0, std::int32_t q, std::int32_t h,
                          std::int32_t first, const double* cc1, const double* ss1,
                          const double* cc3, const double* ss3) {
  std::int32_t j = first;
  for (; j + 1 < h; j += 2) {
    double* const a0 = x + i0 + j;
    double* const a1 = a0 + q;
    double* const a2 = a1 + q;
    double* const a3 = a2 + q;
    // Butterfly j + 1 reads the value below butterfly j's on the b side.
    double* const b1 = x + i0 - j + q - 1;
    double* const b2 = b1 + q;
    double* const b3 = b2 + q;
    double* const b4 = b3 + q;
    const __m128d xa0 = _mm_loadu_pd(a0);
    const __m128d xa1 = _mm_loadu_pd(a1);
    const __m128d xa2 = _mm_loadu_pd(a2);
    const __m128d xa3 = _mm_loadu_pd(a3);
    const __m128d xb1 = reversed(_mm_loadu_pd(b1));
    const __m128d xb2 = reversed(_mm_loadu_pd(b2));
    const __m128d xb3 = reversed(_mm_loadu_pd(b3));
    const __m128d xb4 = reversed(_mm_loadu_pd(b4));
    const __m128d t1 = _mm_sub_pd(xa0, xa2);
    const __m128d t2 = _mm_sub_pd(xb1, xb3);
    const __m128d t3 = _mm_sub_pd(xb2, xb4);
    const __m128d t4 = _mm_sub_pd(xa1, xa3);
    _mm_storeu_pd(a0, _mm_add_pd(xa0, xa2));
    _mm_storeu_pd(b1, reversed(_mm_add_pd(xb1, xb3)));
    _mm_storeu_pd(b2, reversed(_mm_add_pd(xb2, xb4)));
    _mm_storeu_pd(a1, _mm_add_pd(xa1, xa3));
    const __m128d u = _mm_add_pd(t1, t2);
    const __m128d v = _mm_sub_pd(t1, t2);
    const __m128d w = _mm_add_pd(t3, t4);
    const __m128d z = _mm_sub_pd(t3, t4);
    const __m128d c1 = _mm_loadu_pd(cc1 + j);
    const __m128d s1 = _mm_loadu_pd(ss1 + j);
    const __m128d c3 = _mm_loadu_pd(cc3 + j);
    const __m128d s3 = _mm_loadu_pd(ss3 + j);
    _mm_storeu_pd(a2, _mm_add_pd(_mm_mul_pd(c1, u), _mm_mul_pd(s1, z)));
    _mm_storeu_pd(b3, reversed(_mm_sub_pd(_mm_mul_pd(s1, u), _mm_mul_pd(c1, z))));
    _mm_storeu_pd(a3, _mm_add_pd(_mm_mul_pd(s3, w), _mm_mul_pd(c3, v)));
    _mm_storeu_pd(b4, reversed(_mm_sub_pd(_mm_mul_pd(s3, v), _mm_mul_pd(c3, w))));
  }
  if (j < h) {
    m2_twiddle_one(x, i0, q, j, cc1[j], ss1[j], cc3[j], ss3[j]);
  }
}

void m2_twiddle_sse2(double* x, std::int32_t i0, std::int32_t q, std::int32_t h, const double* cc1,
                     const double* ss1, const double* cc3, const double* ss3) {
  m2_twiddle_sse2_from(x, i0, q, h, 1, cc1, ss1, cc3, ss3);
}

void m2_pairs_sse2(double* x, std::int32_t n) {
  // [a0, a1] and [a1, a0] give the sum and the difference; interleaved they
  // are [a0 + a1, a0 - a1].
  for (std::int32_t i = 0; i < n; i += 2) {
    const __m128d v = _mm_loadu_pd(x + i);
    const __m128d swapped = reversed(v);
    _mm_storeu_pd(x + i, _mm_unpacklo_pd(_mm_add_pd(v, swapped), _mm_sub_pd(v, swapped)));
  }
}

void m2_spread_sse2(const model2_state& st, const double (&eb)[63], const double (&cw)[63],
                    double (&ecb)[64], double (&ct)[64]) {
  for (std::int32_t g = 0; g < 32; ++g) {
    __m128d e_sum = _mm_setzero_pd();
    __m128d c_sum = _mm_setzero_pd();
    for (std::int32_t k = st.m2_pair_first[g]; k < st.m2_pair_end[g]; ++k) {
      const __m128d weight = _mm_loadu_pd(&st.m2_spread_run[k][2 * g]);
      e_sum = _mm_add_pd(e_sum, _mm_mul_pd(weight, _mm_set1_pd(eb[k])));
      c_sum = _mm_add_pd(c_sum, _mm_mul_pd(weight, _mm_set1_pd(cw[k])));
    }
    _mm_storeu_pd(ecb + 2 * g, e_sum);
    _mm_storeu_pd(ct + 2 * g, c_sum);
  }
}

}  // namespace mpaenc

#endif
