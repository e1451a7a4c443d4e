// SPDX-License-Identifier: BSD-2-Clause
// AVX2 + FMA kernels that repeat, operation for operation, the GNU C
// library's exp and log (2.28 on, the FMA build its x86-64 dispatch picks on
// a processor with AVX2 and FMA) and its log10 on top of that log: in the
// lanes they decide, they give that library's doubles because they make its
// roundings, with its constants (libm_tables.h). They decide every lane in
// the library's main domains, where the library's code runs without a
// branch: exp for 2^-54 <= |x| < 512, log and log10 for positive normal
// numbers; other lanes are left to a library call.
//
// That these are the library's results holds only for the library they
// were written from, so an instance uses them only after
// exact_math_avx2_libm_holds() has compared them with the library it runs
// with (exact_math.h).
//
// Included by exact_math_avx2.cpp only, which shares the step macros below.
#pragma once

#include <immintrin.h>

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "common/libm_tables.h"
#include "common/vector_target.h"

// For the kernels of a step, which must not become calls (their vectors
// would go through memory).
#define MPAENC_AVX2_FMA_INLINE MPAENC_AVX2_FMA __attribute__((always_inline)) inline

// Each statement of a kernel runs over the N vectors of a step before the
// next statement, so the vectors' instructions come interleaved: a step of
// two vectors fills the scheduler with two independent chains instead of
// one long one.
#define MPAENC_EACH(k) _Pragma("GCC unroll 4") for (std::size_t k = 0; k < N; ++k)

namespace mpaenc::libm_ops {

namespace lt = libm_tables;

// The 16-byte pairs at base + at[l] (l = 0 .. 3) as the vector of their
// first and the vector of their second halves.
MPAENC_AVX2_FMA_INLINE void load_pairs(const double* base, const std::int64_t* at, __m256d& first,
                                       __m256d& second) {
  const __m256d p02 = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(base + at[0])),
                                           _mm_load_pd(base + at[2]), 1);
  const __m256d p13 = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(base + at[1])),
                                           _mm_load_pd(base + at[3]), 1);
  first = _mm256_unpacklo_pd(p02, p13);
  second = _mm256_unpackhi_pd(p02, p13);
}

// exp: k by the shift, r by two FMAs, then
//   tmp = fma(r^4, C4 + r C5, fma(C2 + r C3, r^2, tail + r)),
//   exp x = fma(scale, tmp, scale), scale = 2^(k/128) without its tail;
// ok: the lanes with 2^-54 <= |x| < 512.
template <std::size_t N>
MPAENC_AVX2_FMA_INLINE void exp_v(const __m256d* x, __m256d* y, __m256d* ok) {
  const double* const tab = reinterpret_cast<const double*>(lt::exp_tab);
  const __m256d shift = _mm256_set1_pd(0x1.8p52);
  __m256d ks[N];
  __m256d r[N];
  alignas(32) std::int64_t at[N][4];
  MPAENC_EACH(k) {
    const __m256d ax = _mm256_andnot_pd(_mm256_set1_pd(-0.0), x[k]);
    ok[k] = _mm256_and_pd(_mm256_cmp_pd(ax, _mm256_set1_pd(0x1p-54), _CMP_GE_OQ),
                          _mm256_cmp_pd(ax, _mm256_set1_pd(512.0), _CMP_LT_OQ));
    ks[k] = _mm256_fmadd_pd(x[k], _mm256_set1_pd(lt::exp_invln2n), shift);
  }
  MPAENC_EACH(k) {
    // 2 (k mod 128): the pair's position in exp_tab.
    const __m256i j2 =
        _mm256_slli_epi64(_mm256_and_si256(_mm256_castpd_si256(ks[k]), _mm256_set1_epi64x(127)), 1);
    _mm256_store_si256(reinterpret_cast<__m256i*>(at[k]), j2);
    const __m256d kd = _mm256_sub_pd(ks[k], shift);
    r[k] = _mm256_fmadd_pd(kd, _mm256_set1_pd(lt::exp_negln2hin), x[k]);
    r[k] = _mm256_fmadd_pd(kd, _mm256_set1_pd(lt::exp_negln2lon), r[k]);
  }
  MPAENC_EACH(k) {
    __m256d tail;
    __m256d top;
    load_pairs(tab, at[k], tail, top);
    const __m256d scale = _mm256_castsi256_pd(_mm256_add_epi64(
        _mm256_castpd_si256(top), _mm256_slli_epi64(_mm256_castpd_si256(ks[k]), 45)));
    const __m256d c23 =
        _mm256_fmadd_pd(r[k], _mm256_set1_pd(lt::exp_poly[1]), _mm256_set1_pd(lt::exp_poly[0]));
    const __m256d c45 =
        _mm256_fmadd_pd(r[k], _mm256_set1_pd(lt::exp_poly[3]), _mm256_set1_pd(lt::exp_poly[2]));
    const __m256d r2 = _mm256_mul_pd(r[k], r[k]);
    const __m256d low = _mm256_fmadd_pd(c23, r2, _mm256_add_pd(tail, r[k]));
    const __m256d tmp = _mm256_fmadd_pd(_mm256_mul_pd(r2, r2), c45, low);
    y[k] = _mm256_fmadd_pd(scale, tmp, scale);
  }
}

// The lanes where x is a positive normal number.
MPAENC_AVX2_FMA_INLINE __m256d positive_normal(__m256d x) {
  return _mm256_and_pd(_mm256_cmp_pd(x, _mm256_set1_pd(0x1p-1022), _CMP_GE_OQ),
                       _mm256_cmp_pd(x, _mm256_set1_pd(HUGE_VAL), _CMP_LT_OQ));
}

// A small non-negative integer i held in a 64-bit lane, minus 1023, as a
// double.
MPAENC_AVX2_FMA_INLINE __m256d unbiased(__m256i i) {
  return _mm256_sub_pd(
      _mm256_castsi256_pd(_mm256_add_epi64(i, _mm256_set1_epi64x(0x4330000000000000))),
      _mm256_set1_pd(0x1p52 + 1023.0));
}

// log of positive normal numbers (other lanes: of no use). Away from 1:
//   w = fma(k, ln2hi, log c), r = fma(z, invc, -1), hi = w + r,
//   lo = fma(k, ln2lo, (w - hi) + r),
//   log x = fma(r^3, fma(A3 + r A4, r^2, A1 + r A2), fma(r^2, A0, lo)) + hi
// (A0 .. A4 = log_poly, each "a + r b" one FMA). In [1 - 2^-4, 1 + 0x1.09p-4)
// the library's own path for arguments near 1 instead, computed for every
// vector and blended in: about one vector in three has such a lane, too many
// for a branch to be predicted.
template <std::size_t N>
MPAENC_AVX2_FMA_INLINE void log_v(const __m256d* x, __m256d* y) {
  alignas(32) std::int64_t at[N][4];
  __m256d z[N];
  __m256d kd[N];
  MPAENC_EACH(k) {
    const __m256i ix = _mm256_castpd_si256(x[k]);
    const __m256i tmp = _mm256_sub_epi64(ix, _mm256_set1_epi64x(0x3fe6000000000000));
    // 2 i: the pair's position in log_tab.
    const __m256i i2 = _mm256_and_si256(_mm256_srli_epi64(tmp, 44), _mm256_set1_epi64x(127 << 1));
    _mm256_store_si256(reinterpret_cast<__m256i*>(at[k]), i2);
    const __m256i exponent =
        _mm256_and_si256(tmp, _mm256_set1_epi64x(static_cast<std::int64_t>(0xfff0000000000000ull)));
    z[k] = _mm256_castsi256_pd(_mm256_sub_epi64(ix, exponent));
    // k + 1023 from the top bits of tmp (k >= -1023 for a normal x).
    kd[k] = unbiased(
        _mm256_srli_epi64(_mm256_add_epi64(tmp, _mm256_set1_epi64x(0x3ff0000000000000)), 52));
  }
  MPAENC_EACH(k) {
    __m256d invc;
    __m256d logc;
    load_pairs(lt::log_tab, at[k], invc, logc);
    const __m256d r = _mm256_fmadd_pd(z[k], invc, _mm256_set1_pd(-1.0));
    const __m256d w = _mm256_fmadd_pd(kd[k], _mm256_set1_pd(lt::log_ln2hi), logc);
    const __m256d hi = _mm256_add_pd(w, r);
    const __m256d lo = _mm256_fmadd_pd(kd[k], _mm256_set1_pd(lt::log_ln2lo),
                                       _mm256_add_pd(_mm256_sub_pd(w, hi), r));
    const __m256d r2 = _mm256_mul_pd(r, r);
    const __m256d a12 =
        _mm256_fmadd_pd(r, _mm256_set1_pd(lt::log_poly[2]), _mm256_set1_pd(lt::log_poly[1]));
    const __m256d a34 =
        _mm256_fmadd_pd(r, _mm256_set1_pd(lt::log_poly[4]), _mm256_set1_pd(lt::log_poly[3]));
    const __m256d low = _mm256_fmadd_pd(r2, _mm256_set1_pd(lt::log_poly[0]), lo);
    const __m256d p = _mm256_fmadd_pd(a34, r2, a12);
    y[k] = _mm256_add_pd(_mm256_fmadd_pd(_mm256_mul_pd(r, r2), p, low), hi);
  }
  // Near 1: bits(x) - bits(1 - 2^-4) in [0, bits(1 + 0x1.09p-4) - bits(1 - 2^-4)).
  __m256d near[N];
  MPAENC_EACH(k) {
    const __m256i d =
        _mm256_sub_epi64(_mm256_castpd_si256(x[k]), _mm256_set1_epi64x(0x3fee000000000000));
    near[k] = _mm256_castsi256_pd(
        _mm256_andnot_si256(_mm256_cmpgt_epi64(_mm256_setzero_si256(), d),
                            _mm256_cmpgt_epi64(_mm256_set1_epi64x(0x0003090000000000), d)));
  }
  // r = x - 1; log x = hi + fma(P, r^3, lo) with P = B1 .. B10 as the
  // library groups them, and hi + lo = r - r^2/2 from r split at 2^27.
  const double* const b = lt::log_poly1;
  const __m256d b0 = _mm256_set1_pd(b[0]);
  const __m256d split = _mm256_set1_pd(0x1p27);
  MPAENC_EACH(k) {
    const __m256d r = _mm256_sub_pd(x[k], _mm256_set1_pd(1.0));
    const __m256d r2 = _mm256_mul_pd(r, r);
    const __m256d r3 = _mm256_mul_pd(r, r2);
    const __m256d b123 = _mm256_fmadd_pd(
        r2, _mm256_set1_pd(b[3]), _mm256_fmadd_pd(r, _mm256_set1_pd(b[2]), _mm256_set1_pd(b[1])));
    const __m256d b456 = _mm256_fmadd_pd(
        r2, _mm256_set1_pd(b[6]), _mm256_fmadd_pd(r, _mm256_set1_pd(b[5]), _mm256_set1_pd(b[4])));
    const __m256d b789 = _mm256_fmadd_pd(
        r2, _mm256_set1_pd(b[9]), _mm256_fmadd_pd(r, _mm256_set1_pd(b[8]), _mm256_set1_pd(b[7])));
    const __m256d b7a = _mm256_fmadd_pd(r3, _mm256_set1_pd(b[10]), b789);
    const __m256d p = _mm256_fmadd_pd(_mm256_fmadd_pd(b7a, r3, b456), r3, b123);
    const __m256d rhi = _mm256_fnmadd_pd(split, r, _mm256_fmadd_pd(r, split, r));
    const __m256d rlo = _mm256_sub_pd(r, rhi);
    const __m256d rhi2 = _mm256_mul_pd(rhi, rhi);
    const __m256d hi = _mm256_fmadd_pd(rhi2, b0, r);
    const __m256d lo = _mm256_fmadd_pd(rhi2, b0, _mm256_sub_pd(r, hi));
    const __m256d lo2 = _mm256_fmadd_pd(_mm256_mul_pd(b0, rlo), _mm256_add_pd(r, rhi), lo);
    const __m256d v = _mm256_add_pd(hi, _mm256_fmadd_pd(p, r3, lo2));
    y[k] = _mm256_blendv_pd(y[k], v, near[k]);
  }
}

// The library's log10 of positive normal numbers: x = 2^e x' with x' in
// [1, 2) for x >= 1 and in [0.5, 1) below, then
// (e log10_2_lo + log(x') inv_ln10) + e log10_2_hi, each operation rounded
// (that function is built without fused operations), log(x') by log_v.
template <std::size_t N>
MPAENC_AVX2_FMA_INLINE void log10_v(const __m256d* x, __m256d* y, double inv_ln10,
                                    double log10_2_hi, double log10_2_lo) {
  __m256d scaled[N];
  __m256d e[N];
  MPAENC_EACH(k) {
    const __m256i ix = _mm256_castpd_si256(x[k]);
    const __m256i biased = _mm256_srli_epi64(ix, 52);
    // 1 where the exponent is negative.
    const __m256i below = _mm256_srli_epi64(_mm256_sub_epi64(biased, _mm256_set1_epi64x(1023)), 63);
    const __m256i top = _mm256_slli_epi64(_mm256_sub_epi64(_mm256_set1_epi64x(0x3ff), below), 52);
    scaled[k] = _mm256_castsi256_pd(
        _mm256_or_si256(_mm256_and_si256(ix, _mm256_set1_epi64x(0x000fffffffffffff)), top));
    e[k] = unbiased(_mm256_add_epi64(biased, below));
  }
  __m256d l[N];
  log_v<N>(scaled, l);
  MPAENC_EACH(k) {
    const __m256d t1 = _mm256_mul_pd(e[k], _mm256_set1_pd(log10_2_lo));
    const __m256d t2 = _mm256_mul_pd(l[k], _mm256_set1_pd(inv_ln10));
    y[k] = _mm256_add_pd(_mm256_add_pd(t2, t1), _mm256_mul_pd(e[k], _mm256_set1_pd(log10_2_hi)));
  }
}

// One value at a time, the same operations as the vector kernels above (for
// chains whose steps wait for each other, where integer work on the
// processor's general registers keeps each step short); values outside the
// kernels' domains by the library.

MPAENC_AVX2_FMA_INLINE std::uint64_t bits(double v) { return __builtin_bit_cast(std::uint64_t, v); }
MPAENC_AVX2_FMA_INLINE double from_bits(std::uint64_t b) { return __builtin_bit_cast(double, b); }

MPAENC_AVX2_FMA_INLINE double exp1(double x) {
  const double ax = __builtin_fabs(x);
  if (!(ax >= 0x1p-54 && ax < 512.0)) [[unlikely]]
    return std::exp(x);
  const double ks = __builtin_fma(x, lt::exp_invln2n, 0x1.8p52);
  const std::uint64_t ki = bits(ks);
  const double kd = ks - 0x1.8p52;
  double r = __builtin_fma(kd, lt::exp_negln2hin, x);
  r = __builtin_fma(kd, lt::exp_negln2lon, r);
  const std::uint64_t j = 2 * (ki & 127);
  const double tail = from_bits(lt::exp_tab[j]);
  const double scale = from_bits(lt::exp_tab[j + 1] + (ki << 45));
  const double c23 = __builtin_fma(r, lt::exp_poly[1], lt::exp_poly[0]);
  const double c45 = __builtin_fma(r, lt::exp_poly[3], lt::exp_poly[2]);
  const double r2 = r * r;
  const double low = __builtin_fma(c23, r2, tail + r);
  const double tmp = __builtin_fma(r2 * r2, c45, low);
  return __builtin_fma(scale, tmp, scale);
}

// log of a positive normal number.
MPAENC_AVX2_FMA_INLINE double log1(double x) {
  const std::uint64_t ix = bits(x);
  if (ix - 0x3fee000000000000ull < 0x0003090000000000ull) {
    const double* const b = lt::log_poly1;
    const double r = x - 1.0;
    const double r2 = r * r;
    const double r3 = r * r2;
    const double b123 = __builtin_fma(r2, b[3], __builtin_fma(r, b[2], b[1]));
    const double b456 = __builtin_fma(r2, b[6], __builtin_fma(r, b[5], b[4]));
    const double b789 = __builtin_fma(r2, b[9], __builtin_fma(r, b[8], b[7]));
    const double b7a = __builtin_fma(r3, b[10], b789);
    const double p = __builtin_fma(__builtin_fma(b7a, r3, b456), r3, b123);
    const double rhi = __builtin_fma(-0x1p27, r, __builtin_fma(r, 0x1p27, r));
    const double rlo = r - rhi;
    const double rhi2 = rhi * rhi;
    const double hi = __builtin_fma(rhi2, b[0], r);
    const double lo = __builtin_fma(rhi2, b[0], r - hi);
    const double lo2 = __builtin_fma(b[0] * rlo, r + rhi, lo);
    return hi + __builtin_fma(p, r3, lo2);
  }
  const std::uint64_t tmp = ix - 0x3fe6000000000000ull;
  const std::uint64_t i2 = (tmp >> 44) & (127 << 1);
  const auto k = static_cast<std::int64_t>(tmp) >> 52;
  const double z = from_bits(ix - (tmp & 0xfff0000000000000ull));
  const double invc = lt::log_tab[i2];
  const double logc = lt::log_tab[i2 + 1];
  const double kd = static_cast<double>(k);
  const double r = __builtin_fma(z, invc, -1.0);
  const double w = __builtin_fma(kd, lt::log_ln2hi, logc);
  const double hi = w + r;
  const double lo = __builtin_fma(kd, lt::log_ln2lo, (w - hi) + r);
  const double r2 = r * r;
  const double a12 = __builtin_fma(r, lt::log_poly[2], lt::log_poly[1]);
  const double a34 = __builtin_fma(r, lt::log_poly[4], lt::log_poly[3]);
  const double low = __builtin_fma(r2, lt::log_poly[0], lo);
  const double p = __builtin_fma(a34, r2, a12);
  return __builtin_fma(r * r2, p, low) + hi;
}

MPAENC_AVX2_FMA_INLINE double log10_1(double x, double inv_ln10, double log10_2_hi,
                                      double log10_2_lo) {
  const std::uint64_t ix = bits(x);
  if (ix - 0x0010000000000000ull >= 0x7fe0000000000000ull) [[unlikely]]
    return std::log10(x);
  const std::int64_t e = static_cast<std::int64_t>(ix >> 52) - 1023;
  const std::int64_t below = e < 0 ? 1 : 0;
  const double scaled =
      from_bits((ix & 0x000fffffffffffffull) | static_cast<std::uint64_t>(0x3ff - below) << 52);
  const auto y = static_cast<double>(e + below);
  return (y * log10_2_lo + log1(scaled) * inv_ln10) + y * log10_2_hi;
}

}  // namespace mpaenc::libm_ops
