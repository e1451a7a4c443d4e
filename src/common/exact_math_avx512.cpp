// SPDX-License-Identifier: BSD-2-Clause
// The AVX-512 form of exact_math_avx2_libm_set: the same operations as the
// kernels of exact_math_avx2_libm.h (the GNU C library's exp, log and log10,
// operation for operation), eight values per step. Each lane makes exactly
// the operations of the four-lane kernels, so the two forms give the same
// doubles; the wider one does the batches' work in about half the
// instructions on a processor that executes 512-bit operations at full
// width. Lanes outside the kernels' domains take the library's value by a
// call, after each chunk as in the four-lane drivers.
//
// The chains of decibel sums stay four-lane (their steps wait for each
// other: width gains nothing there).
#include "common/exact_math.h"
#include "common/exact_math_tables.h"
#include "common/vector_target.h"

#if MPAENC_EXACT_MATH_AVX2

// GCC 12 takes the intrinsics' own undefined vectors (the upper halves of
// the casts, the sources of masked operations) for uninitialised values;
// the warning is meant for code, not for these headers.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include <cmath>
#include <cstdint>

#include "common/libm_tables.h"

namespace mpaenc {

namespace {

namespace lt = libm_tables;
namespace t = exact_math_tables;

#define MPAENC_AVX512_INLINE MPAENC_AVX512 __attribute__((always_inline)) inline

MPAENC_AVX512_INLINE __m512d set8(double v) { return _mm512_set1_pd(v); }
MPAENC_AVX512_INLINE __m512i set8i(std::uint64_t v) {
  return _mm512_set1_epi64(static_cast<std::int64_t>(v));
}

// The 16-byte pairs at base + a and base + b side by side.
MPAENC_AVX512_INLINE __m256d two_pairs(const double* base, std::int64_t a, std::int64_t b) {
  return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(base + a)), _mm_load_pd(base + b),
                              1);
}

// The 16-byte pairs at base + at[l] (l = 0 .. 7, at = offsets) as the vector
// of their first and the vector of their second halves.
MPAENC_AVX512_INLINE void load_pairs(const double* base, __m512i offsets, __m512d& first,
                                     __m512d& second) {
  alignas(64) std::int64_t at[8];
  _mm512_store_si512(at, offsets);
  const __m512d even = _mm512_insertf64x4(_mm512_castpd256_pd512(two_pairs(base, at[0], at[2])),
                                          two_pairs(base, at[4], at[6]), 1);
  const __m512d odd = _mm512_insertf64x4(_mm512_castpd256_pd512(two_pairs(base, at[1], at[3])),
                                         two_pairs(base, at[5], at[7]), 1);
  first = _mm512_unpacklo_pd(even, odd);
  second = _mm512_unpackhi_pd(even, odd);
}

// A small non-negative integer held in a 64-bit lane, minus 1023, as a
// double.
MPAENC_AVX512_INLINE __m512d unbiased(__m512i i) {
  return _mm512_sub_pd(_mm512_castsi512_pd(_mm512_add_epi64(i, set8i(0x4330000000000000))),
                       set8(0x1p52 + 1023.0));
}

// The lanes where x is a positive normal number.
MPAENC_AVX512_INLINE __mmask8 positive_normal(__m512d x) {
  return _mm512_cmp_pd_mask(x, set8(0x1p-1022), _CMP_GE_OQ) &
         _mm512_cmp_pd_mask(x, set8(HUGE_VAL), _CMP_LT_OQ);
}

// exp as libm_ops::exp_v; ok: the lanes with 2^-54 <= |x| < 512.
MPAENC_AVX512_INLINE __m512d exp8(__m512d x, __mmask8& ok) {
  const double* const tab = reinterpret_cast<const double*>(lt::exp_tab);
  const __m512d shift = set8(0x1.8p52);
  const __m512d ax = _mm512_abs_pd(x);
  ok = _mm512_cmp_pd_mask(ax, set8(0x1p-54), _CMP_GE_OQ) &
       _mm512_cmp_pd_mask(ax, set8(512.0), _CMP_LT_OQ);
  const __m512d ks = _mm512_fmadd_pd(x, set8(lt::exp_invln2n), shift);
  const __m512i j2 = _mm512_slli_epi64(_mm512_and_si512(_mm512_castpd_si512(ks), set8i(127)), 1);
  const __m512d kd = _mm512_sub_pd(ks, shift);
  __m512d r = _mm512_fmadd_pd(kd, set8(lt::exp_negln2hin), x);
  r = _mm512_fmadd_pd(kd, set8(lt::exp_negln2lon), r);
  __m512d tail;
  __m512d top;
  load_pairs(tab, j2, tail, top);
  const __m512d scale = _mm512_castsi512_pd(
      _mm512_add_epi64(_mm512_castpd_si512(top), _mm512_slli_epi64(_mm512_castpd_si512(ks), 45)));
  const __m512d c23 = _mm512_fmadd_pd(r, set8(lt::exp_poly[1]), set8(lt::exp_poly[0]));
  const __m512d c45 = _mm512_fmadd_pd(r, set8(lt::exp_poly[3]), set8(lt::exp_poly[2]));
  const __m512d r2 = _mm512_mul_pd(r, r);
  const __m512d low = _mm512_fmadd_pd(c23, r2, _mm512_add_pd(tail, r));
  const __m512d tmp = _mm512_fmadd_pd(_mm512_mul_pd(r2, r2), c45, low);
  return _mm512_fmadd_pd(scale, tmp, scale);
}

// log of positive normal numbers as libm_ops::log_v (other lanes: of no
// use), the path near 1 computed for every vector and blended in.
MPAENC_AVX512_INLINE __m512d log8(__m512d x) {
  const __m512i ix = _mm512_castpd_si512(x);
  const __m512i tmp = _mm512_sub_epi64(ix, set8i(0x3fe6000000000000));
  const __m512i i2 = _mm512_and_si512(_mm512_srli_epi64(tmp, 44), set8i(127 << 1));
  const __m512i exponent = _mm512_and_si512(tmp, set8i(0xfff0000000000000ull));
  const __m512d z = _mm512_castsi512_pd(_mm512_sub_epi64(ix, exponent));
  const __m512d kd =
      unbiased(_mm512_srli_epi64(_mm512_add_epi64(tmp, set8i(0x3ff0000000000000)), 52));
  __m512d invc;
  __m512d logc;
  load_pairs(lt::log_tab, i2, invc, logc);
  const __m512d r = _mm512_fmadd_pd(z, invc, set8(-1.0));
  const __m512d w = _mm512_fmadd_pd(kd, set8(lt::log_ln2hi), logc);
  const __m512d hi = _mm512_add_pd(w, r);
  const __m512d lo =
      _mm512_fmadd_pd(kd, set8(lt::log_ln2lo), _mm512_add_pd(_mm512_sub_pd(w, hi), r));
  const __m512d r2 = _mm512_mul_pd(r, r);
  const __m512d a12 = _mm512_fmadd_pd(r, set8(lt::log_poly[2]), set8(lt::log_poly[1]));
  const __m512d a34 = _mm512_fmadd_pd(r, set8(lt::log_poly[4]), set8(lt::log_poly[3]));
  const __m512d low = _mm512_fmadd_pd(r2, set8(lt::log_poly[0]), lo);
  const __m512d p = _mm512_fmadd_pd(a34, r2, a12);
  const __m512d away = _mm512_add_pd(_mm512_fmadd_pd(_mm512_mul_pd(r, r2), p, low), hi);

  // Near 1: bits(x) - bits(1 - 2^-4) below bits(1 + 0x1.09p-4) - bits(1 - 2^-4).
  const __mmask8 near = _mm512_cmplt_epu64_mask(_mm512_sub_epi64(ix, set8i(0x3fee000000000000)),
                                                set8i(0x0003090000000000));
  const double* const b = lt::log_poly1;
  const __m512d b0 = set8(b[0]);
  const __m512d split = set8(0x1p27);
  const __m512d n = _mm512_sub_pd(x, set8(1.0));
  const __m512d n2 = _mm512_mul_pd(n, n);
  const __m512d n3 = _mm512_mul_pd(n, n2);
  const __m512d b123 = _mm512_fmadd_pd(n2, set8(b[3]), _mm512_fmadd_pd(n, set8(b[2]), set8(b[1])));
  const __m512d b456 = _mm512_fmadd_pd(n2, set8(b[6]), _mm512_fmadd_pd(n, set8(b[5]), set8(b[4])));
  const __m512d b789 = _mm512_fmadd_pd(n2, set8(b[9]), _mm512_fmadd_pd(n, set8(b[8]), set8(b[7])));
  const __m512d b7a = _mm512_fmadd_pd(n3, set8(b[10]), b789);
  const __m512d q = _mm512_fmadd_pd(_mm512_fmadd_pd(b7a, n3, b456), n3, b123);
  const __m512d nhi = _mm512_fnmadd_pd(split, n, _mm512_fmadd_pd(n, split, n));
  const __m512d nlo = _mm512_sub_pd(n, nhi);
  const __m512d nhi2 = _mm512_mul_pd(nhi, nhi);
  const __m512d h = _mm512_fmadd_pd(nhi2, b0, n);
  const __m512d l = _mm512_fmadd_pd(nhi2, b0, _mm512_sub_pd(n, h));
  const __m512d l2 = _mm512_fmadd_pd(_mm512_mul_pd(b0, nlo), _mm512_add_pd(n, nhi), l);
  const __m512d v = _mm512_add_pd(h, _mm512_fmadd_pd(q, n3, l2));
  return _mm512_mask_blend_pd(near, away, v);
}

// log10 as libm_ops::log10_v: x = 2^e x', x' in [1, 2) for x >= 1 and in
// [0.5, 1) below, then (e log10_2_lo + log(x') inv_ln10) + e log10_2_hi,
// each operation rounded.
MPAENC_AVX512_INLINE __m512d log10_8(__m512d x) {
  const __m512i ix = _mm512_castpd_si512(x);
  const __m512i biased = _mm512_srli_epi64(ix, 52);
  // 1 where the exponent is negative.
  const __m512i below = _mm512_srli_epi64(_mm512_sub_epi64(biased, set8i(1023)), 63);
  const __m512i top = _mm512_slli_epi64(_mm512_sub_epi64(set8i(0x3ff), below), 52);
  const __m512d scaled =
      _mm512_castsi512_pd(_mm512_or_si512(_mm512_and_si512(ix, set8i(0x000fffffffffffff)), top));
  const __m512d e = unbiased(_mm512_add_epi64(biased, below));
  const __m512d l = log8(scaled);
  const __m512d t1 = _mm512_mul_pd(e, set8(t::log10_2_lo));
  const __m512d t2 = _mm512_mul_pd(l, set8(t::log10_inv_ln10));
  return _mm512_add_pd(_mm512_add_pd(t2, t1), _mm512_mul_pd(e, set8(t::log10_2_hi)));
}

// The kernels as types for the drivers: a step of eight values and the
// lanes it decides.
struct exp_kernel {
  MPAENC_AVX512_INLINE static __m512d step(__m512d x, __mmask8& ok) { return exp8(x, ok); }
  static double library(double v) { return std::exp(v); }
};
struct log_kernel {
  MPAENC_AVX512_INLINE static __m512d step(__m512d x, __mmask8& ok) {
    ok = positive_normal(x);
    return log8(x);
  }
  static double library(double v) { return std::log(v); }
};
struct log10_kernel {
  MPAENC_AVX512_INLINE static __m512d step(__m512d x, __mmask8& ok) {
    ok = positive_normal(x);
    return log10_8(x);
  }
  static double library(double v) { return std::log10(v); }
};

// The lanes of the first n of eight (n > 0).
MPAENC_AVX512_INLINE __mmask8 first_lanes(std::int32_t n) {
  return n >= 8 ? static_cast<__mmask8>(0xff) : static_cast<__mmask8>((1u << n) - 1);
}

// F(held[l]) into y[l] for the set bits l of undecided.
template <double (*F)(double)>
inline void settle(const double* held, std::uint64_t undecided, double* y) {
  for (; undecided != 0; undecided &= undecided - 1) {
    const int l = __builtin_ctzll(undecided);
    y[l] = F(held[l]);
  }
}

// Eight values a step in chunks of 64, the last n % 8 by a masked step
// (lanes past n read as 0 and are never written). Undecided lanes are
// gathered as bits of one word for the chunk, the inputs kept beside (y may
// be x), and take the library's values after the chunk.
template <class K>
MPAENC_AVX512 void run(const double* x, double* y, std::int32_t n) {
  constexpr std::int32_t chunk = 64;
  alignas(64) double held[chunk];
  std::int32_t i = 0;
  while (i < n) {
    const std::int32_t start = i;
    const std::int32_t end = n - i > chunk ? i + chunk : n;
    std::uint64_t undecided = 0;
    for (; i < end; i += 8) {
      const __mmask8 in = first_lanes(end - i);
      const __m512d v = _mm512_maskz_loadu_pd(in, x + i);
      __mmask8 ok;
      const __m512d r = K::step(v, ok);
      _mm512_mask_storeu_pd(y + i, in, r);
      _mm512_store_pd(held + (i - start), v);
      undecided |= static_cast<std::uint64_t>(static_cast<__mmask8>(~ok & in)) << (i - start);
    }
    if (undecided != 0) [[unlikely]]
      settle<K::library>(held, undecided, y + start);
  }
}

MPAENC_AVX512 void exp_avx512(const double* x, double* y, std::int32_t n) {
  run<exp_kernel>(x, y, n);
}
MPAENC_AVX512 void log_avx512(const double* x, double* y, std::int32_t n) {
  run<log_kernel>(x, y, n);
}
MPAENC_AVX512 void log10_avx512(const double* x, double* y, std::int32_t n) {
  run<log10_kernel>(x, y, n);
}

// The levels of v with the lanes whose log10 is decided.
MPAENC_AVX512_INLINE __m512d level_of(__m512d v, __m512d scale, __m512d offset, __mmask8& ok) {
  ok = positive_normal(v);
  return _mm512_add_pd(_mm512_mul_pd(scale, log10_8(v)), offset);
}

// levels_n in chunks of 64: each step takes the levels of eight values and
// the powers of the eight before them (two chains that do not wait for each
// other); the last n % 8 in one masked step. Lanes with an undecided log10
// are redone from the held value to the power by library calls after the
// chunk, those with only an undecided exp from their stored level.
MPAENC_AVX512 void levels_avx512(const double* x, const level_params& p, double* level,
                                 double* power, std::int32_t n) {
  constexpr std::int32_t chunk = 64;
  alignas(64) double held[chunk];
  const __m512d floor = set8(p.floor);
  const __m512d scale = set8(p.scale);
  const __m512d offset = set8(p.offset);
  const __m512d factor = set8(p.factor);
  std::int32_t i = 0;
  while (i < n) {
    const std::int32_t start = i;
    const std::int32_t end = n - i > chunk ? i + chunk : n;
    std::uint64_t redo = 0;
    std::uint64_t exp_only = 0;
    __m512d before = _mm512_setzero_pd();
    __mmask8 before_in = 0;
    for (; i < end; i += 8) {
      const __mmask8 in = first_lanes(end - i);
      // max(floor, x) = x < floor ? floor : x, NaN kept.
      const __m512d v = _mm512_max_pd(floor, _mm512_maskz_loadu_pd(in, x + i));
      __mmask8 ok;
      const __m512d lv = level_of(v, scale, offset, ok);
      _mm512_store_pd(held + (i - start), v);
      _mm512_mask_storeu_pd(level + i, in, lv);
      redo |= static_cast<std::uint64_t>(static_cast<__mmask8>(~ok & in)) << (i - start);
      if (before_in != 0) {
        const __m512d pw = exp8(_mm512_mul_pd(factor, before), ok);
        _mm512_storeu_pd(power + i - 8, pw);
        exp_only |= static_cast<std::uint64_t>(static_cast<__mmask8>(~ok)) << (i - 8 - start);
      }
      before = lv;
      before_in = in;
    }
    __mmask8 ok;
    const std::int32_t last = start + ((end - 1 - start) & ~7);
    const __m512d pw = exp8(_mm512_mul_pd(factor, before), ok);
    _mm512_mask_storeu_pd(power + last, before_in, pw);
    exp_only |= static_cast<std::uint64_t>(static_cast<__mmask8>(~ok & before_in))
                << (last - start);
    exp_only &= ~redo;
    for (; redo != 0; redo &= redo - 1) {
      const int l = __builtin_ctzll(redo);
      const double lv = p.scale * std::log10(held[l]) + p.offset;
      level[start + l] = lv;
      power[start + l] = std::exp(p.factor * lv);
    }
    for (; exp_only != 0; exp_only &= exp_only - 1) {
      const int l = __builtin_ctzll(exp_only);
      power[start + l] = std::exp(p.factor * level[start + l]);
    }
  }
}

}  // namespace

bool exact_math_avx512_libm_holds() {
  return exact_math_libm_set_holds(exact_math_avx512_libm_set);
}

const exact_math_kernels exact_math_avx512_libm_set = {
    "avx512-libm",          &exp_avx512,   &log_avx512, &log10_avx512, &db_chains_avx2_same_ops,
    &db_pair_avx2_same_ops, &levels_avx512};

}  // namespace mpaenc

#endif
