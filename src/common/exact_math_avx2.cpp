// SPDX-License-Identifier: BSD-2-Clause
// AVX2 + FMA sets of exact_math: four values per step. Both run the drivers
// below (batches, levels, chains of decibel sums) over one of two kinds of
// kernels: the bounded ones here, which hold for any C library within the
// error bounds below, and those of exact_math_avx2_libm.h, which make the
// GNU C library's own operations and so decide every lane of their domain
// (exact_math_avx2_libm_set, used where exact_math_avx2_libm_holds()).
//
// The bounded kernels:
// Each lane computes f(x) as an unevaluated sum hi + lo (|lo| <= ulp(hi)/2,
// hi the nearest double to hi + lo) within E ulp(hi) of the exact value
// (bounds below). The C library's results lie within B ulp of the exact
// value, B = 0.509 for exp and 0.519 for log: the worst cases its sources
// derive for the FMA builds this processor runs (0.511 and 0.520 without
// FMA). If |lo| < T ulp(hi) with T + E < 1 - B, every double other than hi is
// more than B ulp from the exact value, so the library returns hi as well
// (where hi is a power of two and the exact value lies below it, ulp means
// the ulp below hi, as it does for the library's error). Lanes closer to a
// rounding midpoint than that and lanes outside the reduced domain (exp:
// |x| >= 512, log: x not a positive normal number) take the library's value
// by a call.
//
// exp: x = k ln2/128 + r0 - p, |r0| < 2^-8.5 exact, |p| < 2^-45.6 (|k| <
// 2^16.6) within 2^-97; 2^(j/128) as thi + tlo within 2^-106 relative;
// exp r0 = 1 + r0 + r0^2 P(r0) with P = 1/2 + .. + r0^4/6!, which leaves out
// < 2^-72. thi (1 + r0) is split exactly (FMA product, fast two-sum); the
// rest, thi r0^2 P + (tlo - thi p)(1 + r0 + r0^2 P) + the split's two
// small parts, |rest| < 2^-17, takes the roundings of r0^2, of P (Horner,
// 2^-52 relative), of r0^2 P and of the fused sum with thi: < 2^-70 each,
// the others < 2^-96; p^2 < 2^-91 is left out. In all < 2^-68.3 relative to
// the result (>= 0.99 before the scaling by 2^m), so E < 2^-14.3 (2^53
// ulps per unit relative, 2^54 at a power of two).
//
// log: x = 2^k z, r = z invc - 1 exact in one FMA (invc has 8 significant
// bits, so z invc - 1 is a double: the table script checks it),
// |r| < 2^-7.4 (|r| <= 2^-8 where c = 1); log c as hi + lo within 2^-106
// relative; k ln2 within 2^-88 (42-bit head, exact in the product).
// r - r^2/2, k ln2 + log c and their sum are exact (fast two-sums, see
// log4_core, and the rounding error of r^2 by FMA); the tail, dominated by
// r^3 Q(r) (|r|^3/3), is computed with about nine roundings: error
// < 2^-49.5 |r|^3/3 + 2^-83 (Taylor terms to r^9/9, leaving out < 2^-77).
// In the interval holding 1 (c = 1, k = 0), where |log x| >= 0.99 |r|, that
// is < 2^-67 relative; in the other intervals with k = 0 (|log x| >= 2^-9)
// the |r| and least |log x| of each give < 2^-64.2 (the table script checks;
// the worst just below 1); where k != 0, |log x| > 0.34. E < 2^-11.2
// (measured: 2^-14.3).
//
// T = 0.485 for exp and 0.475 for log (and log10, which decides on its log)
// keep more than 0.005 ulp below 1 - B - E (exp: 0.491 - 0.485 - 2^-14.3,
// log: 0.481 - 0.475 - 2^-11.2).
#include "common/exact_math.h"
#include "common/exact_math_tables.h"
#include "common/vector_target.h"

#if MPAENC_EXACT_MATH_AVX2

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "common/exact_math_avx2_libm.h"
#include "common/libm_cases.h"

namespace mpaenc {

namespace {

namespace t = exact_math_tables;
using libm_ops::positive_normal;
using libm_ops::unbiased;

// 0.5 / T for the T of the comment at the top.
constexpr double exp_accept = 0.5 / 0.485;
constexpr double log_accept = 0.5 / 0.475;

// Lanes of ok that stay set when hi + lo decides the library's result:
// hi + lo k rounds to hi (one rounding, FMA) exactly when |lo| k <= ulp/2,
// i.e. |lo| <= T ulp with k = 0.5/T; for hi a power of two and lo < 0 the
// ulp below hi is the measure, as it is for the exact value there.
MPAENC_AVX2_FMA inline __m256d decided(__m256d ok, __m256d hi, __m256d lo, double k) {
  const __m256d same = _mm256_cmp_pd(_mm256_fmadd_pd(lo, _mm256_set1_pd(k), hi), hi, _CMP_EQ_OQ);
  return _mm256_and_pd(ok, same);
}

// hi + lo = exp x before the scaling by 2^m, bits(hi) + mbits = bits of the
// result; for each of the N vectors x[k], its result r[k] and decided lanes
// ok[k].
template <std::size_t N>
MPAENC_AVX2_FMA_INLINE void exp_v(const __m256d* x, __m256d* r, __m256d* ok) {
  const __m256d shift = _mm256_set1_pd(0x1.8p52);
  __m256d kd[N];
  __m256i ki[N];
  __m256d r0[N];
  __m256d p[N];
  alignas(32) std::int64_t at[N][4];
  MPAENC_EACH(k) {
    const __m256d ax = _mm256_andnot_pd(_mm256_set1_pd(-0.0), x[k]);
    ok[k] = _mm256_cmp_pd(ax, _mm256_set1_pd(512.0), _CMP_LT_OQ);
  }
  MPAENC_EACH(k) {
    const __m256d ks = _mm256_fmadd_pd(x[k], _mm256_set1_pd(t::exp_inv_ln2_n), shift);
    kd[k] = _mm256_sub_pd(ks, shift);
    ki[k] = _mm256_castpd_si256(ks);
  }
  MPAENC_EACH(k) {
    const __m256i j2 = _mm256_slli_epi64(_mm256_and_si256(ki[k], _mm256_set1_epi64x(127)), 1);
    _mm256_store_si256(reinterpret_cast<__m256i*>(at[k]), j2);
  }
  // r = r0 - p: r0 = x - kd*head is exact (both multiples of 2^-61 where
  // k != 0, |r0| < 2^-8), p = kd*rest, |p| < 2^-45.8.
  MPAENC_EACH(k) {
    r0[k] = _mm256_fnmadd_pd(kd[k], _mm256_set1_pd(t::exp_ln2_n_hi), x[k]);
    p[k] = _mm256_mul_pd(kd[k], _mm256_set1_pd(t::exp_ln2_n_lo));
  }
  // The four pairs hi, lo by plain loads (gathers are slower on some
  // processors), then hi and lo each in a vector.
  __m256d thi[N];
  __m256d tlo[N];
  MPAENC_EACH(k) {
    const __m256d pairs02 =
        _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(t::exp_table + at[k][0])),
                             _mm_loadu_pd(t::exp_table + at[k][2]), 1);
    const __m256d pairs13 =
        _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(t::exp_table + at[k][1])),
                             _mm_loadu_pd(t::exp_table + at[k][3]), 1);
    thi[k] = _mm256_unpacklo_pd(pairs02, pairs13);
    tlo[k] = _mm256_unpackhi_pd(pairs02, pairs13);
  }

  // exp r0 = 1 + r0 + q P, P = 1/2 + r0/3! + .. + r0^4/6!, q = r0^2 rounded.
  __m256d q[N];
  __m256d poly[N];
  MPAENC_EACH(k) {
    q[k] = _mm256_mul_pd(r0[k], r0[k]);
    poly[k] =
        _mm256_fmadd_pd(_mm256_set1_pd(t::exp_poly[3]), r0[k], _mm256_set1_pd(t::exp_poly[2]));
  }
  MPAENC_EACH(k) poly[k] = _mm256_fmadd_pd(poly[k], r0[k], _mm256_set1_pd(t::exp_poly[1]));
  MPAENC_EACH(k) poly[k] = _mm256_fmadd_pd(poly[k], r0[k], _mm256_set1_pd(t::exp_poly[0]));
  MPAENC_EACH(k) poly[k] = _mm256_fmadd_pd(poly[k], r0[k], _mm256_set1_pd(0.5));
  __m256d qp[N];
  MPAENC_EACH(k) qp[k] = _mm256_mul_pd(q[k], poly[k]);

  // thi (1 + r0) exactly as s1 + f1 + ae (fast two-sum: thi >= 1 > |a|).
  __m256d s1[N];
  __m256d f1[N];
  __m256d ae[N];
  MPAENC_EACH(k) {
    const __m256d a = _mm256_mul_pd(thi[k], r0[k]);
    ae[k] = _mm256_fmsub_pd(thi[k], r0[k], a);
    s1[k] = _mm256_add_pd(thi[k], a);
    f1[k] = _mm256_sub_pd(a, _mm256_sub_pd(s1[k], thi[k]));
  }
  // exp x / 2^m = (thi + tlo) exp r0 (1 - p) up to < 2^-71:
  // s1 + f1 + ae + thi q P + (tlo - thi p)(1 + r0 + q P).
  __m256d tail[N];
  MPAENC_EACH(k) {
    const __m256d c = _mm256_fnmadd_pd(thi[k], p[k], tlo[k]);
    tail[k] = _mm256_add_pd(_mm256_fmadd_pd(c, _mm256_add_pd(r0[k], qp[k]), c),
                            _mm256_add_pd(f1[k], ae[k]));
  }
  MPAENC_EACH(k) tail[k] = _mm256_fmadd_pd(thi[k], qp[k], tail[k]);
  MPAENC_EACH(k) {
    const __m256d hi = _mm256_add_pd(s1[k], tail[k]);
    const __m256d lo = _mm256_sub_pd(tail[k], _mm256_sub_pd(hi, s1[k]));
    ok[k] = decided(ok[k], hi, lo, exp_accept);
    const __m256i mbits =
        _mm256_slli_epi64(_mm256_andnot_si256(_mm256_set1_epi64x(127), ki[k]), 45);
    r[k] = _mm256_castsi256_pd(_mm256_add_epi64(_mm256_castpd_si256(hi), mbits));
  }
}

// bits(x) - bits(0x1.69p-1): its top bits give k + 1023 for x = 2^k z, its
// top 7 fraction bits the table entry.
MPAENC_AVX2_FMA inline __m256i log_offset(__m256i ix) {
  return _mm256_sub_epi64(ix, _mm256_set1_epi64x(0x3fe6900000000000));
}

// k ln2 + log c + log1p(r) as hi + lo for x = 2^k' z, where ix = bits(x),
// tmp = log_offset(ix) and kd = k as a double (k' + an integer for log10's
// scaled argument); x must be a positive normal number in the lanes of ok
// (other lanes give values of no use); ok narrowed to the lanes hi decides.
// For each of N vectors.
template <std::size_t N>
MPAENC_AVX2_FMA_INLINE void log_core_v(const __m256i* ix, const __m256i* tmp, const __m256d* kd,
                                       __m256d* hi, __m256d* ok) {
  __m256d z[N];
  alignas(32) std::int64_t at[N][4];
  MPAENC_EACH(k) {
    const __m256i i4 =
        _mm256_and_si256(_mm256_srli_epi64(tmp[k], 43), _mm256_set1_epi64x(127 << 2));
    _mm256_store_si256(reinterpret_cast<__m256i*>(at[k]), i4);
    const __m256i iz = _mm256_sub_epi64(
        ix[k], _mm256_and_si256(
                   tmp[k], _mm256_set1_epi64x(static_cast<std::int64_t>(0xfff0000000000000ull))));
    z[k] = _mm256_castsi256_pd(iz);
  }
  // The four entries (invc, chi, clo, pad) by plain loads, transposed.
  __m256d invc[N];
  __m256d chi[N];
  __m256d clo[N];
  MPAENC_EACH(k) {
    const __m256d e0 = _mm256_loadu_pd(t::log_table + at[k][0]);
    const __m256d e1 = _mm256_loadu_pd(t::log_table + at[k][1]);
    const __m256d e2 = _mm256_loadu_pd(t::log_table + at[k][2]);
    const __m256d e3 = _mm256_loadu_pd(t::log_table + at[k][3]);
    const __m256d head02 = _mm256_permute2f128_pd(e0, e2, 0x20);  // invc, chi of 0 and 2
    const __m256d head13 = _mm256_permute2f128_pd(e1, e3, 0x20);
    const __m256d tail02 = _mm256_permute2f128_pd(e0, e2, 0x31);  // clo, pad of 0 and 2
    const __m256d tail13 = _mm256_permute2f128_pd(e1, e3, 0x31);
    invc[k] = _mm256_unpacklo_pd(head02, head13);
    chi[k] = _mm256_unpackhi_pd(head02, head13);
    clo[k] = _mm256_unpacklo_pd(tail02, tail13);
  }

  // r = z invc - 1, exact (invc has 8 significant bits: see the table).
  __m256d rh[N];
  MPAENC_EACH(k) rh[k] = _mm256_fmsub_pd(z[k], invc[k], _mm256_set1_pd(1.0));

  const __m256d mhalf = _mm256_set1_pd(-0.5);
  __m256d q[N];
  __m256d qe[N];
  __m256d hq[N];
  __m256d poly[N];
  MPAENC_EACH(k) {
    q[k] = _mm256_mul_pd(rh[k], rh[k]);
    qe[k] = _mm256_fmsub_pd(rh[k], rh[k], q[k]);
    hq[k] = _mm256_mul_pd(q[k], mhalf);
    poly[k] =
        _mm256_fmadd_pd(_mm256_set1_pd(t::log_poly[6]), rh[k], _mm256_set1_pd(t::log_poly[5]));
  }
  for (int c = 4; c >= 0; --c) {
    MPAENC_EACH(k) poly[k] = _mm256_fmadd_pd(poly[k], rh[k], _mm256_set1_pd(t::log_poly[c]));
  }

  // rh - rh^2/2 (fast two-sum: |rh| < 2^-7.4), k ln2 head + log c head (fast
  // two-sum: |k ln2| > |log c| unless k = 0), then the two (fast two-sum:
  // where k = 0 and c != 1, |log c| is at least 1.9 times every |r| of its
  // interval, as the table script checks; where c = 1 the first is 0).
  __m256d s[N];
  __m256d tail[N];
  MPAENC_EACH(k) {
    const __m256d v = _mm256_add_pd(rh[k], hq[k]);
    const __m256d ve = _mm256_sub_pd(hq[k], _mm256_sub_pd(v, rh[k]));
    const __m256d kh = _mm256_mul_pd(kd[k], _mm256_set1_pd(t::log_ln2_hi));
    const __m256d w = _mm256_add_pd(kh, chi[k]);
    const __m256d we = _mm256_sub_pd(chi[k], _mm256_sub_pd(w, kh));
    s[k] = _mm256_add_pd(w, v);
    const __m256d se = _mm256_sub_pd(v, _mm256_sub_pd(s[k], w));
    tail[k] = _mm256_add_pd(_mm256_add_pd(we, se), ve);
  }
  MPAENC_EACH(k) tail[k] = _mm256_fmadd_pd(kd[k], _mm256_set1_pd(t::log_ln2_lo), tail[k]);
  MPAENC_EACH(k) tail[k] = _mm256_add_pd(tail[k], clo[k]);
  MPAENC_EACH(k) tail[k] = _mm256_fmadd_pd(qe[k], mhalf, tail[k]);
  MPAENC_EACH(k) tail[k] = _mm256_fmadd_pd(_mm256_mul_pd(rh[k], q[k]), poly[k], tail[k]);
  MPAENC_EACH(k) {
    hi[k] = _mm256_add_pd(s[k], tail[k]);
    const __m256d lo = _mm256_sub_pd(tail[k], _mm256_sub_pd(hi[k], s[k]));
    ok[k] = decided(ok[k], hi[k], lo, log_accept);
  }
}

template <std::size_t N>
MPAENC_AVX2_FMA_INLINE void log_v(const __m256d* x, __m256d* r, __m256d* ok) {
  __m256i ix[N];
  __m256i tmp[N];
  __m256d kd[N];
  MPAENC_EACH(k) {
    ok[k] = positive_normal(x[k]);
    ix[k] = _mm256_castpd_si256(x[k]);
    tmp[k] = log_offset(ix[k]);
    const __m256i ke =
        _mm256_srli_epi64(_mm256_add_epi64(tmp[k], _mm256_set1_epi64x(0x3ff0000000000000)), 52);
    kd[k] = unbiased(ke);
  }
  log_core_v<N>(ix, tmp, kd, r, ok);
}

// The C library's log10: x = 2^y x' with x' in [1, 2) for x >= 1 and in
// [0.5, 1) below, then (y log10_2_lo + log(x') / ln 10) + y log10_2_hi, each
// operation rounded (no fused ones), log(x') the library's log. x' has the
// fraction bits of x, so the same z and table entry; its k is x's k - y.
template <std::size_t N>
MPAENC_AVX2_FMA_INLINE void log10_v(const __m256d* x, __m256d* r, __m256d* ok) {
  __m256i ix[N];
  __m256i tmp[N];
  __m256d kd[N];
  __m256d y[N];
  MPAENC_EACH(k) {
    ok[k] = positive_normal(x[k]);
    ix[k] = _mm256_castpd_si256(x[k]);
    const __m256i e = _mm256_srli_epi64(ix[k], 52);
    // below = 1 where the exponent is negative (e < 1023).
    const __m256i below = _mm256_srli_epi64(_mm256_sub_epi64(e, _mm256_set1_epi64x(1023)), 63);
    const __m256i eb = _mm256_add_epi64(e, below);  // y + 1023
    tmp[k] = log_offset(ix[k]);
    // k + 1023 + 1023 - (y + 1023).
    const __m256i ke = _mm256_sub_epi64(
        _mm256_srli_epi64(_mm256_add_epi64(tmp[k], _mm256_set1_epi64x(0x3ff0000000000000)), 52),
        eb);
    kd[k] = unbiased(_mm256_add_epi64(ke, _mm256_set1_epi64x(1023)));
    y[k] = unbiased(eb);
  }
  __m256d l[N];
  log_core_v<N>(ix, tmp, kd, l, ok);
  MPAENC_EACH(k) {
    const __m256d t1 = _mm256_mul_pd(y[k], _mm256_set1_pd(t::log10_2_lo));
    const __m256d t2 = _mm256_mul_pd(l[k], _mm256_set1_pd(t::log10_inv_ln10));
    const __m256d zz = _mm256_add_pd(t2, t1);
    r[k] = _mm256_add_pd(zz, _mm256_mul_pd(y[k], _mm256_set1_pd(t::log10_2_hi)));
  }
}

// The two kinds of kernels as types for the drivers below: bounded decides
// a lane by the library's error bounds (above), same_ops makes the library's
// own operations (exact_math_avx2_libm.h). Each step takes N vectors x and
// gives their results r and the lanes ok that the kernel decides.
struct bounded {
  template <std::size_t N>
  MPAENC_AVX2_FMA_INLINE static void exp_step(const __m256d* x, __m256d* r, __m256d* ok) {
    exp_v<N>(x, r, ok);
  }
  template <std::size_t N>
  MPAENC_AVX2_FMA_INLINE static void log_step(const __m256d* x, __m256d* r, __m256d* ok) {
    log_v<N>(x, r, ok);
  }
  template <std::size_t N>
  MPAENC_AVX2_FMA_INLINE static void log10_step(const __m256d* x, __m256d* r, __m256d* ok) {
    log10_v<N>(x, r, ok);
  }
};

struct same_ops {
  template <std::size_t N>
  MPAENC_AVX2_FMA_INLINE static void exp_step(const __m256d* x, __m256d* r, __m256d* ok) {
    libm_ops::exp_v<N>(x, r, ok);
  }
  template <std::size_t N>
  MPAENC_AVX2_FMA_INLINE static void log_step(const __m256d* x, __m256d* r, __m256d* ok) {
    MPAENC_EACH(k) ok[k] = positive_normal(x[k]);
    libm_ops::log_v<N>(x, r);
  }
  template <std::size_t N>
  MPAENC_AVX2_FMA_INLINE static void log10_step(const __m256d* x, __m256d* r, __m256d* ok) {
    MPAENC_EACH(k) ok[k] = positive_normal(x[k]);
    libm_ops::log10_v<N>(x, r, t::log10_inv_ln10, t::log10_2_hi, t::log10_2_lo);
  }
};

template <class M>
MPAENC_AVX2_FMA inline __m256d exp4(__m256d x, __m256d& ok) {
  __m256d r;
  M::template exp_step<1>(&x, &r, &ok);
  return r;
}

template <class M>
MPAENC_AVX2_FMA inline __m256d log10_4(__m256d x, __m256d& ok) {
  __m256d r;
  M::template log10_step<1>(&x, &r, &ok);
  return r;
}

// The library's values for the positions start + l, l the set bits of
// undecided, of the inputs held[l].
template <double (*F)(double)>
inline void settle(const double* held, std::uint64_t undecided, double* y) {
  for (; undecided != 0; undecided &= undecided - 1) {
    const int l = __builtin_ctzll(undecided);
    y[l] = F(held[l]);
  }
}

// The kernels of a step of N vectors, as types for run.
template <class M>
struct exp_kernel {
  template <std::size_t N>
  MPAENC_AVX2_FMA_INLINE static void step(const __m256d* x, __m256d* r, __m256d* ok) {
    M::template exp_step<N>(x, r, ok);
  }
};
template <class M>
struct log_kernel {
  template <std::size_t N>
  MPAENC_AVX2_FMA_INLINE static void step(const __m256d* x, __m256d* r, __m256d* ok) {
    M::template log_step<N>(x, r, ok);
  }
};
template <class M>
struct log10_kernel {
  template <std::size_t N>
  MPAENC_AVX2_FMA_INLINE static void step(const __m256d* x, __m256d* r, __m256d* ok) {
    M::template log10_step<N>(x, r, ok);
  }
};

// The lanes of ok (a step's N vectors) left undecided, as bits 4k .. 4k + 3.
template <std::size_t N>
MPAENC_AVX2_FMA_INLINE std::uint64_t undecided_bits(const __m256d* ok) {
  std::uint64_t bits = 0;
  MPAENC_EACH(k) { bits |= static_cast<std::uint64_t>(~_mm256_movemask_pd(ok[k]) & 15) << (4 * k); }
  return bits;
}

// Four at a time in chunks of 64 values, the last n % 4 values by library
// calls (up to calls of them) or by masked loads and stores (lanes past n
// read as 0 and are never written). Lanes a kernel leaves undecided are
// gathered without a branch, as bits of one word for the chunk (the inputs
// kept beside, as y may be x), and take the library's values after the
// chunk's last step: a branch per step on these rare, scattered lanes would
// be mispredicted each time one occurs, and only resolve after the step's
// whole latency.
template <class K, double (*F)(double), int calls>
MPAENC_AVX2_FMA inline void run_single(const double* x, double* y, std::int32_t n) {
  constexpr std::int32_t chunk = 64;
  alignas(32) double held[chunk];
  const std::int32_t whole = n & ~3;
  std::int32_t i = 0;
  while (i < whole) {
    const std::int32_t start = i;
    const std::int32_t end = whole - i > chunk ? i + chunk : whole;
    std::uint64_t undecided = 0;
    for (; i < end; i += 4) {
      const __m256d v = _mm256_loadu_pd(x + i);
      __m256d r;
      __m256d ok;
      K::template step<1>(&v, &r, &ok);
      _mm256_storeu_pd(y + i, r);
      _mm256_store_pd(held + (i - start), v);
      undecided |= static_cast<std::uint64_t>(~_mm256_movemask_pd(ok) & 15) << (i - start);
    }
    settle<F>(held, undecided, y + start);
  }
  if (i == n) return;
  // Up to calls values past the last whole step cost less by library calls
  // than by a vector step.
  if (n - i <= calls) {
    for (; i < n; ++i) y[i] = F(x[i]);
    return;
  }
  const __m256i lanes =
      _mm256_cmpgt_epi64(_mm256_set1_epi64x(n - i), _mm256_setr_epi64x(0, 1, 2, 3));
  const __m256d v = _mm256_maskload_pd(x + i, lanes);
  __m256d r;
  __m256d ok;
  K::template step<1>(&v, &r, &ok);
  _mm256_maskstore_pd(y + i, lanes, r);
  _mm256_store_pd(held, v);
  settle<F>(held,
            static_cast<std::uint64_t>(~_mm256_movemask_pd(ok) &
                                       _mm256_movemask_pd(_mm256_castsi256_pd(lanes))),
            y + i);
}

// W vectors a step (their instructions interleaved) in chunks of 64 values.
// From n = 4 on, the last four values are one vector loaded before anything
// is stored (y may be x): it ends the last step, beside the whole vector
// before it if W = 2 and more than four values are left, and where n % 4 !=
// 0 it overlaps values of the steps before, which it gives the same
// results. Below 4 the values are library calls (up to calls of them) or
// one masked step (lanes past n read as 0 and are never written). Lanes a
// kernel leaves undecided are gathered without a branch, as bits of one
// word for the chunk (the inputs kept beside, as y may be x), and take the
// library's values after the chunk's last step: a branch per step on these
// rare, scattered lanes would be mispredicted each time one occurs, and
// only resolve after the step's whole latency.
template <class K, double (*F)(double), int calls, std::size_t W>
MPAENC_AVX2_FMA inline void run(const double* x, double* y, std::int32_t n) {
  static_assert(W == 1 || W == 2);
  if (n < 4) {
    if (n <= calls) {
      for (std::int32_t i = 0; i < n; ++i) y[i] = F(x[i]);
      return;
    }
    const __m256i lanes = _mm256_cmpgt_epi64(_mm256_set1_epi64x(n), _mm256_setr_epi64x(0, 1, 2, 3));
    const __m256d v = _mm256_maskload_pd(x, lanes);
    __m256d r;
    __m256d ok;
    K::template step<1>(&v, &r, &ok);
    _mm256_maskstore_pd(y, lanes, r);
    alignas(32) double held[4];
    _mm256_store_pd(held, v);
    settle<F>(held, undecided_bits<1>(&ok) & ((1u << n) - 1), y);
    return;
  }
  constexpr std::int32_t chunk = 64;
  constexpr auto width = static_cast<std::int32_t>(4 * W);
  alignas(32) double held[chunk];
  alignas(32) double held_last[4];
  const __m256d last = _mm256_loadu_pd(x + n - 4);
  std::int32_t i = 0;
  for (;;) {
    const std::int32_t start = i;
    const std::int32_t end = n - i > chunk ? i + chunk : n;
    std::uint64_t undecided = 0;
    for (; i + width <= end; i += width) {
      __m256d v[W];
      __m256d r[W];
      __m256d ok[W];
      for (std::size_t k = 0; k < W; ++k) v[k] = _mm256_loadu_pd(x + i + 4 * k);
      K::template step<W>(v, r, ok);
      for (std::size_t k = 0; k < W; ++k) {
        _mm256_storeu_pd(y + i + 4 * k, r[k]);
        _mm256_store_pd(held + (i - start) + 4 * k, v[k]);
      }
      undecided |= undecided_bits<W>(ok) << (i - start);
    }
    if (end < n) {
      // A whole chunk (64 is a multiple of the step).
      settle<F>(held, undecided, y + start);
      continue;
    }
    std::uint64_t undecided_last = 0;
    if (W == 2 && n - i > 4) {
      const __m256d v[2] = {_mm256_loadu_pd(x + i), last};
      __m256d r[2];
      __m256d ok[2];
      K::template step<2>(v, r, ok);
      _mm256_storeu_pd(y + i, r[0]);
      _mm256_storeu_pd(y + n - 4, r[1]);
      _mm256_store_pd(held + (i - start), v[0]);
      _mm256_store_pd(held_last, last);
      const std::uint64_t bits = undecided_bits<2>(ok);
      undecided |= (bits & 15) << (i - start);
      undecided_last = bits >> 4;
    } else if (n - i > 0) {
      __m256d r;
      __m256d ok;
      K::template step<1>(&last, &r, &ok);
      _mm256_storeu_pd(y + n - 4, r);
      _mm256_store_pd(held_last, last);
      undecided_last = undecided_bits<1>(&ok);
    }
    if ((undecided | undecided_last) != 0) [[unlikely]] {
      settle<F>(held, undecided, y + start);
      settle<F>(held_last, undecided_last, y + n - 4);
    }
    return;
  }
}

double lib_exp(double v) { return std::exp(v); }
double lib_log(double v) { return std::log(v); }
double lib_log10_call(double v) { return std::log10(v); }
// The library's log10 for the lanes log10_4 leaves undecided. For a
// positive normal v, the steps of log10_4 on the library's log of v' (v
// scaled into [0.5, 2)): the library's log10 makes exactly these steps,
// calling the same log that the log entry point reaches after its check for
// arguments <= 0, so this only skips log10's entry checks. Other v by log10
// itself.
double lib_log10(double v) {
  const auto b = std::bit_cast<std::uint64_t>(v);
  if (b - 0x0010000000000000ull >= 0x7fe0000000000000ull) return std::log10(v);
  const std::int64_t k = static_cast<std::int64_t>(b >> 52) - 1023;
  const std::int64_t below = k < 0 ? 1 : 0;
  const double scaled = std::bit_cast<double>((b & 0x000fffffffffffffull) |
                                              static_cast<std::uint64_t>(0x3ff - below) << 52);
  const auto y = static_cast<double>(k + below);
  const double z = y * t::log10_2_lo + t::log10_inv_ln10 * std::log(scaled);
  return z + y * t::log10_2_hi;
}

// level_params as vectors.
struct level_consts {
  __m256d floor, scale, offset, factor;
};

// The two halves of a step of levels_avx2: the levels of v (x held to the
// floor), with the lanes whose log10 is undecided, and the powers of the
// levels, with the lanes whose exp is undecided.
template <class M>
MPAENC_AVX2_FMA inline __m256d level_part(__m256d v, const level_consts& c, int& undecided) {
  __m256d ok;
  const __m256d l = log10_4<M>(v, ok);
  undecided = ~_mm256_movemask_pd(ok) & 15;
  return _mm256_add_pd(_mm256_mul_pd(c.scale, l), c.offset);
}

template <class M>
MPAENC_AVX2_FMA inline __m256d power_part(__m256d level, const level_consts& c, int& undecided) {
  __m256d ok;
  const __m256d p = exp4<M>(_mm256_mul_pd(c.factor, level), ok);
  undecided = ~_mm256_movemask_pd(ok) & 15;
  return p;
}

// The chain of levels_scalar in one pass over chunks of 64 values. Each
// step takes the levels of four values and the powers of the four before
// them, two chains that do not wait for each other (one chain of both
// would be as long as the two, and a step's latency bounds how many steps
// run at once); the last n % 4 values in one masked step. Undecided lanes
// are gathered as in run and settled after each chunk: those with an
// undecided log10 from the held value to the power by library calls, those
// with only an undecided exp from their stored level.
template <class M>
MPAENC_AVX2_FMA void levels_avx2(const double* x, const level_params& p, double* level,
                                 double* power, std::int32_t n) {
  constexpr std::int32_t chunk = 64;
  alignas(32) double held[chunk];
  const level_consts c = {_mm256_set1_pd(p.floor), _mm256_set1_pd(p.scale),
                          _mm256_set1_pd(p.offset), _mm256_set1_pd(p.factor)};
  std::int32_t i = 0;
  while (i < n) {
    const std::int32_t start = i;
    const std::int32_t end = n - i > chunk ? i + chunk : n;
    const std::int32_t steps_end = start + ((end - start) & ~3);
    std::uint64_t redo = 0;
    std::uint64_t exp_only = 0;
    int r;
    int e;
    if (i < steps_end) {
      // max(floor, x) = x < floor ? floor : x, NaN kept.
      __m256d v = _mm256_max_pd(c.floor, _mm256_loadu_pd(x + i));
      __m256d before = level_part<M>(v, c, r);
      _mm256_store_pd(held, v);
      _mm256_storeu_pd(level + i, before);
      redo = static_cast<std::uint64_t>(r);
      for (i += 4; i < steps_end; i += 4) {
        v = _mm256_max_pd(c.floor, _mm256_loadu_pd(x + i));
        const __m256d lv = level_part<M>(v, c, r);
        _mm256_store_pd(held + (i - start), v);
        _mm256_storeu_pd(level + i, lv);
        redo |= static_cast<std::uint64_t>(r) << (i - start);
        _mm256_storeu_pd(power + i - 4, power_part<M>(before, c, e));
        exp_only |= static_cast<std::uint64_t>(e) << (i - 4 - start);
        before = lv;
      }
      _mm256_storeu_pd(power + i - 4, power_part<M>(before, c, e));
      exp_only |= static_cast<std::uint64_t>(e) << (i - 4 - start);
    }
    if (i < end) {
      const __m256i lanes =
          _mm256_cmpgt_epi64(_mm256_set1_epi64x(end - i), _mm256_setr_epi64x(0, 1, 2, 3));
      const int in = _mm256_movemask_pd(_mm256_castsi256_pd(lanes));
      const __m256d v = _mm256_max_pd(c.floor, _mm256_maskload_pd(x + i, lanes));
      const __m256d lv = level_part<M>(v, c, r);
      _mm256_store_pd(held + (i - start), v);
      _mm256_maskstore_pd(level + i, lanes, lv);
      _mm256_maskstore_pd(power + i, lanes, power_part<M>(lv, c, e));
      redo |= static_cast<std::uint64_t>(r & in) << (i - start);
      exp_only |= static_cast<std::uint64_t>(e & in) << (i - start);
      i = end;
    }
    exp_only &= ~redo;
    for (; redo != 0; redo &= redo - 1) {
      const int l = __builtin_ctzll(redo);
      const double lv = p.scale * lib_log10(held[l]) + p.offset;
      level[start + l] = lv;
      power[start + l] = std::exp(p.factor * lv);
    }
    for (; exp_only != 0; exp_only &= exp_only - 1) {
      const int l = __builtin_ctzll(exp_only);
      power[start + l] = std::exp(p.factor * level[start + l]);
    }
  }
}

template <class M>
MPAENC_AVX2_FMA void exp_avx2(const double* x, double* y, std::int32_t n) {
  run<exp_kernel<M>, lib_exp, 1, 2>(x, y, n);
}
template <class M>
MPAENC_AVX2_FMA void log_avx2(const double* x, double* y, std::int32_t n) {
  run_single<log_kernel<M>, lib_log, 2>(x, y, n);
}
template <class M>
MPAENC_AVX2_FMA void log10_avx2(const double* x, double* y, std::int32_t n) {
  run_single<log10_kernel<M>, lib_log10, 2>(x, y, n);
}

// The library's values F(x) in the lanes of undecided (bits 0 to 3) of r,
// blended in (rather than stored and the vector loaded again from the parts).
template <double (*F)(double)>
MPAENC_AVX2_FMA inline __m256d patched(__m256d r, __m256d x, int undecided) {
  alignas(32) static constexpr std::int64_t lane_masks[4][4] = {
      {-1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, -1, 0}, {0, 0, 0, -1}};
  alignas(32) double xs[4];
  _mm256_store_pd(xs, x);
  do {
    const int l = __builtin_ctz(static_cast<unsigned>(undecided));
    const __m256d mask = _mm256_load_pd(reinterpret_cast<const double*>(lane_masks[l]));
    r = _mm256_blendv_pd(r, _mm256_set1_pd(F(xs[l])), mask);
    undecided &= undecided - 1;
  } while (undecided != 0);
  return r;
}

// exp of the lanes of x, the library's values for the lanes of `live` (bits
// 0 to 3) that the kernel leaves undecided; other lanes are of no use.
template <class M>
MPAENC_AVX2_FMA inline __m256d live_exp(__m256d x, int live) {
  __m256d ok;
  const __m256d r = exp4<M>(x, ok);
  const int undecided = ~_mm256_movemask_pd(ok) & live;
  if (undecided != 0) [[unlikely]]
    return patched<lib_exp>(r, x, undecided);
  return r;
}

// The lanes of lives (a step's N vectors), as bits 4k .. 4k + 3.
template <std::size_t N>
inline std::uint64_t live_bits(const int* lives) {
  std::uint64_t bits = 0;
  for (std::size_t k = 0; k < N; ++k) bits |= static_cast<std::uint64_t>(lives[k]) << (4 * k);
  return bits;
}

// The library's values F(x) in the lanes of undecided (bits 4k .. 4k + 3
// for r[k]).
template <std::size_t N, double (*F)(double)>
MPAENC_AVX2_FMA inline void patch_slots(__m256d* r, const __m256d* x, std::uint64_t undecided) {
  for (std::size_t k = 0; k < N; ++k) {
    const int u = static_cast<int>((undecided >> (4 * k)) & 15);
    if (u != 0) r[k] = patched<F>(r[k], x[k], u);
  }
}

// Up to 64 chains of db_chains, four lanes to a vector, the vectors in
// order of their first (longest) lane. A vector runs while that lane does;
// its lanes past their count keep their sums. The pad lanes of the last
// vector have count 0 and read a zero.
constexpr std::int32_t chain_lanes = 64;

struct chain_lanes_of {
  const double* p[chain_lanes];
  std::int32_t last[chain_lanes];         // count - 1, 0 for pad lanes
  alignas(32) double count[chain_lanes];  // as doubles, for the live masks
  alignas(32) double s[chain_lanes];      // the sums of the vectors ended
};

// Lane l's p at step t, or its last one past its count.
MPAENC_AVX2_FMA inline __m256d chain_powers(const chain_lanes_of& c, std::int32_t v,
                                            std::int32_t t) {
  const std::int32_t l = 4 * v;
  return _mm256_setr_pd(c.p[l][std::min(t, c.last[l])], c.p[l + 1][std::min(t, c.last[l + 1])],
                        c.p[l + 2][std::min(t, c.last[l + 2])],
                        c.p[l + 3][std::min(t, c.last[l + 3])]);
}

// The vectors run in `slots` slots, each taking the next vector when its own
// ends, longest first: the longest chain sets the time (each step waits for
// the last), and the shorter ones spread over it keep `slots` independent
// vectors next to each other at almost every step, about what the processor
// overlaps. Each step takes the exps of every slot, then their log10s; the
// slots run together up to the next end of one, then the ended ones take the
// next vectors, or the rest carry on in fewer slots (the slots kept are
// returned).
struct chain_slot {
  __m256d s;
  std::int32_t v;  // vector
  std::int32_t t;  // its steps taken
};

template <class M, std::size_t slots>
MPAENC_AVX2_FMA std::int32_t run_chains(chain_lanes_of& c, chain_slot* slot, std::int32_t& next,
                                        std::int32_t vectors, const std::int32_t* count,
                                        double factor, double start) {
  const __m256d vf = _mm256_set1_pd(factor);
  const __m256d ten = _mm256_set1_pd(10.0);
  for (;;) {
    std::int32_t steps = count[4 * slot[0].v] - slot[0].t;
    for (std::size_t k = 1; k < slots; ++k) {
      steps = std::min(steps, count[4 * slot[k].v] - slot[k].t);
    }
    __m256d s[slots];
    for (std::size_t k = 0; k < slots; ++k) s[k] = slot[k].s;
    for (std::int32_t i = 0; i < steps; ++i) {
      // The exps of every slot, interleaved, then their log10s; the lanes
      // left undecided in all slots looked at by one branch per function.
      __m256d live[slots];
      int lives[slots];
      __m256d x[slots];
      __m256d q[slots];
      __m256d ok[slots];
      for (std::size_t k = 0; k < slots; ++k) {
        live[k] = _mm256_cmp_pd(_mm256_load_pd(c.count + 4 * slot[k].v),
                                _mm256_set1_pd(static_cast<double>(slot[k].t + i)), _CMP_GT_OQ);
        lives[k] = _mm256_movemask_pd(live[k]);
        x[k] = _mm256_mul_pd(vf, s[k]);
      }
      M::template exp_step<slots>(x, q, ok);
      if (const std::uint64_t u = undecided_bits<slots>(ok) & live_bits<slots>(lives); u != 0)
          [[unlikely]] {
        patch_slots<slots, lib_exp>(q, x, u);
      }
      for (std::size_t k = 0; k < slots; ++k) {
        x[k] = _mm256_add_pd(q[k], chain_powers(c, slot[k].v, slot[k].t + i));
      }
      __m256d l[slots];
      M::template log10_step<slots>(x, l, ok);
      if (const std::uint64_t u = undecided_bits<slots>(ok) & live_bits<slots>(lives); u != 0)
          [[unlikely]] {
        patch_slots<slots, lib_log10>(l, x, u);
      }
      for (std::size_t k = 0; k < slots; ++k) {
        s[k] = _mm256_blendv_pd(s[k], _mm256_mul_pd(ten, l[k]), live[k]);
      }
    }
    std::size_t kept = 0;
    for (std::size_t k = 0; k < slots; ++k) {
      slot[k].s = s[k];
      slot[k].t += steps;
      if (slot[k].t == count[4 * slot[k].v]) {
        _mm256_store_pd(c.s + 4 * slot[k].v, s[k]);
        if (next == vectors) continue;
        slot[k] = {_mm256_set1_pd(start), next++, 0};
      }
      slot[kept++] = slot[k];
    }
    if (kept < slots) return static_cast<std::int32_t>(kept);
  }
}

// run_chains in `kept` slots, kept <= most.
template <class M, std::size_t most>
MPAENC_AVX2_FMA std::int32_t run_kept(std::int32_t kept, chain_lanes_of& c, chain_slot* slot,
                                      std::int32_t& next, std::int32_t vectors,
                                      const std::int32_t* count, double factor, double start) {
  if constexpr (most > 1) {
    if (kept < static_cast<std::int32_t>(most))
      return run_kept<M, most - 1>(kept, c, slot, next, vectors, count, factor, start);
  }
  return run_chains<M, most>(c, slot, next, vectors, count, factor, start);
}

template <class M>
MPAENC_AVX2_FMA void db_chains_64(const double* const* p, const std::int32_t* count, std::int32_t n,
                                  double factor, double start, double* sum, double* power) {
  static constexpr double zero = 0.0;
  chain_lanes_of c;
  const std::int32_t vectors = (n + 3) / 4;
  for (std::int32_t i = 0; i < 4 * vectors; ++i) {
    const bool real = i < n;
    c.p[i] = real ? p[i] : &zero;
    c.last[i] = real ? count[i] - 1 : 0;
    c.count[i] = real ? static_cast<double>(count[i]) : 0.0;
  }
  constexpr std::size_t slots = 3;
  chain_slot slot[slots];
  std::int32_t next = 0;
  for (; next < std::min(static_cast<std::int32_t>(slots), vectors); ++next) {
    slot[next] = {_mm256_set1_pd(start), next, 0};
  }
  for (std::int32_t kept = next; kept > 0;) {
    kept = run_kept<M, slots>(kept, c, slot, next, vectors, count, factor, start);
  }
  const __m256d vf = _mm256_set1_pd(factor);
  for (std::int32_t v = 0; v < vectors; ++v) {
    const std::int32_t rest = std::min(4, n - 4 * v);
    const __m256d q = live_exp<M>(_mm256_mul_pd(vf, _mm256_load_pd(c.s + 4 * v)), (1 << rest) - 1);
    alignas(32) double qs[4];
    _mm256_store_pd(qs, q);
    for (std::int32_t j = 0; j < rest; ++j) {
      sum[4 * v + j] = c.s[4 * v + j];
      power[4 * v + j] = qs[j];
    }
  }
}

template <class M>
MPAENC_AVX2_FMA void db_chains_avx2(const double* const* p, const std::int32_t* count,
                                    std::int32_t n, double factor, double start, double* sum,
                                    double* power) {
  for (std::int32_t i = 0; i < n; i += chain_lanes) {
    db_chains_64<M>(p + i, count + i, std::min(chain_lanes, n - i), factor, start, sum + i,
                    power + i);
  }
}

MPAENC_AVX2_FMA_INLINE double log10_1(double v) {
  return libm_ops::log10_1(v, t::log10_inv_ln10, t::log10_2_hi, t::log10_2_lo);
}

// db_pair by the scalar steps of exact_math_avx2_libm.h.
MPAENC_AVX2_FMA void db_pair_same_ops(const double* const* p, const std::int32_t* count,
                                      double factor, double start, double* sum, double* power) {
  double s0 = start;
  double s1 = start;
  for (std::int32_t i = 0; i < count[0] || i < count[1]; ++i) {
    if (i < count[0]) s0 = 10.0 * log10_1(libm_ops::exp1(factor * s0) + p[0][i]);
    if (i < count[1]) s1 = 10.0 * log10_1(libm_ops::exp1(factor * s1) + p[1][i]);
  }
  sum[0] = s0;
  sum[1] = s1;
  power[0] = libm_ops::exp1(factor * s0);
  power[1] = libm_ops::exp1(factor * s1);
}

// Whether `kernel` gives lib's value for every input of `cases` and of
// `spread` values from lo to hi (stepping by a factor where geometric).
bool agrees(math_batch_fn kernel, double (*lib)(double), const double* cases, std::size_t count,
            double lo, double hi, bool geometric) {
  constexpr std::int32_t spread = 160;
  double x[spread + 96];
  double y[spread + 96];
  const auto n = static_cast<std::int32_t>(std::min<std::size_t>(count, 96));
  for (std::int32_t i = 0; i < n; ++i) x[i] = cases[i];
  for (std::int32_t i = 0; i < spread; ++i) {
    const double f = (i + 0.3183) / spread;
    x[n + i] = geometric ? lo * std::pow(hi / lo, f) : lo + (hi - lo) * f;
  }
  kernel(x, y, n + spread);
  bool same = true;
  for (std::int32_t i = 0; i < n + spread; ++i) {
    same = same && std::bit_cast<std::uint64_t>(y[i]) == std::bit_cast<std::uint64_t>(lib(x[i]));
  }
  return same;
}

}  // namespace

bool exact_math_avx2_libm_holds() { return exact_math_libm_set_holds(exact_math_avx2_libm_set); }

bool exact_math_libm_set_holds(const exact_math_kernels& k) {
  // The inputs that tell implementations apart, and values spread over the
  // models' ranges: exp of -50 .. 35 (levels of -200 to 150 dB), log and
  // log10 of 1e-21 .. 1e16.
  namespace c = libm_cases;
  return agrees(k.exp_n, lib_exp, c::exp_inputs, c::exp_count, -50.0, 35.0, false) &&
         agrees(k.log_n, lib_log, c::log_inputs, c::log_count, 1e-21, 1e16, true) &&
         agrees(k.log10_n, lib_log10_call, c::log10_inputs, c::log10_count, 1e-21, 1e16, true);
}

const exact_math_kernels exact_math_avx2_set = {"avx2",
                                                &exp_avx2<bounded>,
                                                &log_avx2<bounded>,
                                                &log10_avx2<bounded>,
                                                &db_chains_avx2<bounded>,
                                                &db_pair_by_library,
                                                &levels_avx2<bounded>};

MPAENC_AVX2_FMA void db_chains_avx2_same_ops(const double* const* p, const std::int32_t* count,
                                             std::int32_t n, double factor, double start,
                                             double* sum, double* power) {
  db_chains_avx2<same_ops>(p, count, n, factor, start, sum, power);
}

MPAENC_AVX2_FMA void db_pair_avx2_same_ops(const double* const* p, const std::int32_t* count,
                                           double factor, double start, double* sum,
                                           double* power) {
  db_pair_same_ops(p, count, factor, start, sum, power);
}

const exact_math_kernels exact_math_avx2_libm_set = {
    "avx2-libm",           &exp_avx2<same_ops>,      &log_avx2<same_ops>,
    &log10_avx2<same_ops>, &db_chains_avx2_same_ops, &db_pair_avx2_same_ops,
    &levels_avx2<same_ops>};

}  // namespace mpaenc

#endif
