// SPDX-License-Identifier: BSD-2-Clause
// AVX2 kernels of model 2: the scalar kernels' operations in the same order
// on four lines (or four butterflies) per step. Built for AVX2 by their own
// target attribute (never FMA: no product is fused with a sum) and chosen at
// set-up only on a processor that has AVX2.
#include "common/vector_target.h"
#include "psycho/m2_kernels.h"
#include "psycho/m2_tables.h"
#include "psycho/model2_state.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <cmath>
#include <cstdint>

namespace mpaenc {

namespace {

MPAENC_AVX2 inline __m256d reversed(__m256d v) { return _mm256_permute4x64_pd(v, 0x1b); }

// The lanes of when_set where mask is set, else those of otherwise.
MPAENC_AVX2 inline __m256d select(__m256d mask, __m256d when_set, __m256d otherwise) {
  return _mm256_blendv_pd(otherwise, when_set, mask);
}

// The first part of four lines' step (m2_line) from line j: stores e and the
// ages, and leaves the two sides a, b of the prediction error and the
// denominator for the second part.
struct line_front {
  __m256d a;
  __m256d b;
  __m256d denominator;
};

MPAENC_AVX2 inline line_front lines_front(const double (&x)[1024], const double* mag_old,
                                          const double* hi_old, const double* lo_old,
                                          double* mag_oldest, double* hi_oldest, double* lo_oldest,
                                          double (&e)[513], std::int32_t j) {
  const __m256d zero = _mm256_setzero_pd();
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d two = _mm256_set1_pd(2.0);
  // Halving by a product: x * 0.5 and x / 2.0 are the same exact value, rounded
  // alike, for every x.
  const __m256d half = _mm256_set1_pd(0.5);
  const __m256d sign = _mm256_set1_pd(-0.0);
  const __m256d lo = _mm256_loadu_pd(x + j);
  const __m256d hi = reversed(_mm256_loadu_pd(x + 1021 - j));
  const __m256d ej =
      _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(hi, hi), _mm256_mul_pd(lo, lo)), half);
  _mm256_storeu_pd(e + j, ej);
  const __m256d r = _mm256_sqrt_pd(ej);

  const __m256d ro = _mm256_loadu_pd(mag_old + j);
  const __m256d hi_o = _mm256_loadu_pd(hi_old + j);
  const __m256d lo_o = _mm256_loadu_pd(lo_old + j);
  const __m256d roo = _mm256_loadu_pd(mag_oldest + j);
  const __m256d hi_oo = _mm256_loadu_pd(hi_oldest + j);
  const __m256d lo_oo = _mm256_loadu_pd(lo_oldest + j);
  const __m256d r_pred = _mm256_sub_pd(_mm256_mul_pd(two, ro), roo);

  const __m256d has_old = _mm256_cmp_pd(ro, zero, _CMP_NEQ_UQ);
  __m256d cc = select(has_old, _mm256_mul_pd(_mm256_mul_pd(two, hi_o), lo_o), one);
  __m256d ss =
      select(has_old, _mm256_sub_pd(_mm256_mul_pd(hi_o, hi_o), _mm256_mul_pd(lo_o, lo_o)), zero);
  __m256d d = select(has_old, _mm256_mul_pd(two, _mm256_mul_pd(ro, ro)), one);

  const __m256d has_oldest = _mm256_cmp_pd(roo, zero, _CMP_NEQ_UQ);
  const __m256d t =
      _mm256_mul_pd(_mm256_mul_pd(_mm256_add_pd(hi_oo, lo_oo), _mm256_add_pd(cc, ss)), half);
  const __m256d rotated_c = _mm256_sub_pd(t, _mm256_mul_pd(lo_oo, ss));
  const __m256d rotated_s = _mm256_sub_pd(t, _mm256_mul_pd(hi_oo, cc));
  cc = select(has_oldest, rotated_c, cc);
  ss = select(has_oldest, rotated_s, ss);
  d = select(has_oldest, _mm256_mul_pd(d, roo), d);

  const __m256d k = _mm256_div_pd(_mm256_mul_pd(two, r_pred), d);
  line_front f;
  f.a = _mm256_sub_pd(_mm256_mul_pd(cc, k), _mm256_add_pd(hi, lo));
  f.b = _mm256_sub_pd(_mm256_mul_pd(ss, k), _mm256_sub_pd(hi, lo));
  f.denominator = _mm256_add_pd(r, _mm256_andnot_pd(sign, r_pred));

  _mm256_storeu_pd(mag_oldest + j, r);
  _mm256_storeu_pd(hi_oldest + j, hi);
  _mm256_storeu_pd(lo_oldest + j, lo);
  return f;
}

// The second part: c of the four lines.
MPAENC_AVX2 inline __m256d lines_back(const line_front& f) {
  const __m256d zero = _mm256_setzero_pd();
  const __m256d two = _mm256_set1_pd(2.0);
  const __m256d cj =
      _mm256_div_pd(_mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(f.a, f.a), _mm256_mul_pd(f.b, f.b))),
                    _mm256_mul_pd(two, f.denominator));
  return _mm256_andnot_pd(_mm256_cmp_pd(f.denominator, zero, _CMP_EQ_OQ), cj);
}

// Lines 0 .. 512 of m2_lines_scalar: 1 .. 508 in fours, the first part of
// the next four lines' step beside the second part of the last four's (so
// that the square roots and divisions of both overlap); 0 and 509 .. 512 (0
// and 512 real) by the scalar line.
MPAENC_AVX2 inline void pipelined_lines(const double (&x)[1024], const m2_line_ages& ages,
                                        double (&e)[513], double (&c)[513]) {
  // The ages' pointers held locally: the stores through them could otherwise
  // be taken to change them.
  const double* const mag_old = ages.mag_old;
  const double* const hi_old = ages.hi_old;
  const double* const lo_old = ages.lo_old;
  double* const mag_oldest = ages.mag_oldest;
  double* const hi_oldest = ages.hi_oldest;
  double* const lo_oldest = ages.lo_oldest;
  m2_line(x, ages, e, c, 0);
  line_front f = lines_front(x, mag_old, hi_old, lo_old, mag_oldest, hi_oldest, lo_oldest, e, 1);
  for (std::int32_t j = 1; j < 505; j += 4) {
    const line_front next =
        lines_front(x, mag_old, hi_old, lo_old, mag_oldest, hi_oldest, lo_oldest, e, j + 4);
    const __m256d cj = lines_back(f);
    _mm256_storeu_pd(c + j, cj);
    f = next;
  }
  const __m256d cj = lines_back(f);
  _mm256_storeu_pd(c + 505, cj);
  for (std::int32_t j = 509; j <= 512; ++j) {
    m2_line(x, ages, e, c, j);
  }
}

}  // namespace

MPAENC_AVX2 void m2_lines_avx2(const double (&x)[1024], const m2_line_ages& ages, double (&e)[513],
                               double (&c)[513]) {
  pipelined_lines(x, ages, e, c);
}

namespace {

// The eight vectors of four butterflies j .. j + 3 of a block: the values at
// a0 .. a3 in lane order and those at b1 .. b4 reversed (lane k holds the
// value butterfly j + k reads), as m2_twiddle_one names them; the
// butterflies' results in the same places.
struct four_values {
  __m256d a0;
  __m256d a1;
  __m256d a2;
  __m256d a3;
  __m256d b1;
  __m256d b2;
  __m256d b3;
  __m256d b4;
};

// Butterflies j .. j + 3 of m2_twiddle_scalar on v; with Last, j + 3 is h
// and its lane does the butterfly scaled by the square root of 2 instead:
// its values sit in lane 3 of both the a and the b side, which then agree.
// With ReadsH the twiddles' rows may be read at h (the rows of
// m2_stage_twiddle, where h is in the row): lane 3 takes the entry, whose
// products are then not used.
// The differences' part of twiddle_values from t1 .. t4: r.a2, r.b3, r.a3,
// r.b4.
template <bool Last, bool ReadsH>
[[gnu::always_inline]] MPAENC_AVX2 inline void twiddle_products(
    __m256d t1, __m256d t2, __m256d t3, __m256d t4, std::int32_t j, const double* cc1,
    const double* ss1, const double* cc3, const double* ss3, four_values& r) {
  const __m256d u = _mm256_add_pd(t1, t2);
  const __m256d w = _mm256_add_pd(t3, t4);
  const __m256d z = _mm256_sub_pd(t3, t4);
  const __m256d d = _mm256_sub_pd(t1, t2);
  __m256d c1;
  __m256d s1;
  __m256d c3;
  __m256d s3;
  if (Last && !ReadsH) {
    // Twiddles j - 1 .. j + 2 moved down a lane: twiddle h is not read.
    c1 = _mm256_permute4x64_pd(_mm256_loadu_pd(cc1 + j - 1), 0xf9);
    s1 = _mm256_permute4x64_pd(_mm256_loadu_pd(ss1 + j - 1), 0xf9);
    c3 = _mm256_permute4x64_pd(_mm256_loadu_pd(cc3 + j - 1), 0xf9);
    s3 = _mm256_permute4x64_pd(_mm256_loadu_pd(ss3 + j - 1), 0xf9);
  } else {
    c1 = _mm256_loadu_pd(cc1 + j);
    s1 = _mm256_loadu_pd(ss1 + j);
    c3 = _mm256_loadu_pd(cc3 + j);
    s3 = _mm256_loadu_pd(ss3 + j);
  }
  r.a2 = _mm256_add_pd(_mm256_mul_pd(c1, u), _mm256_mul_pd(s1, z));
  r.b3 = _mm256_sub_pd(_mm256_mul_pd(s1, u), _mm256_mul_pd(c1, z));
  r.a3 = _mm256_add_pd(_mm256_mul_pd(s3, w), _mm256_mul_pd(c3, d));
  r.b4 = _mm256_sub_pd(_mm256_mul_pd(s3, d), _mm256_mul_pd(c3, w));
  if (Last) {
    const __m256d r2 = _mm256_set1_pd(m2_root_two);
    const __m256d c = _mm256_mul_pd(r2, t1);
    const __m256d e = _mm256_mul_pd(r2, t4);
    r.a2 = _mm256_blend_pd(r.a2, c, 0x8);
    r.b3 = _mm256_blend_pd(r.b3, c, 0x8);
    r.a3 = _mm256_blend_pd(r.a3, e, 0x8);
    r.b4 = _mm256_blend_pd(r.b4, e, 0x8);
  }
}

template <bool Last, bool ReadsH = false>
[[gnu::always_inline]] MPAENC_AVX2 inline four_values twiddle_values(
    const four_values& v, std::int32_t j, const double* cc1, const double* ss1, const double* cc3,
    const double* ss3) {
  four_values r;
  r.a0 = _mm256_add_pd(v.a0, v.a2);
  r.b1 = _mm256_add_pd(v.b1, v.b3);
  r.b2 = _mm256_add_pd(v.b2, v.b4);
  r.a1 = _mm256_add_pd(v.a1, v.a3);
  twiddle_products<Last, ReadsH>(_mm256_sub_pd(v.a0, v.a2), _mm256_sub_pd(v.b1, v.b3),
                                 _mm256_sub_pd(v.b2, v.b4), _mm256_sub_pd(v.a1, v.a3), j, cc1, ss1,
                                 cc3, ss3, r);
  return r;
}

// The places of butterflies j .. j + 3 of the block at i0 with quarter
// width q: a0 .. a3 the first of four values, b1 .. b4 the last (butterflies
// j + 1 .. j + 3 read the values below butterfly j's on the b side).
struct four_places {
  double* a0;
  double* a1;
  double* a2;
  double* a3;
  double* b1;
  double* b2;
  double* b3;
  double* b4;
};

[[gnu::always_inline]] inline four_places places(double* x, std::int32_t i0, std::int32_t q,
                                                 std::int32_t j) {
  four_places p;
  p.a0 = x + i0 + j;
  p.a1 = p.a0 + q;
  p.a2 = p.a1 + q;
  p.a3 = p.a2 + q;
  p.b1 = x + i0 - j + q - 3;
  p.b2 = p.b1 + q;
  p.b3 = p.b2 + q;
  p.b4 = p.b3 + q;
  return p;
}

// The values at four places as they stand in x.
struct stored_values {
  [[gnu::always_inline]] MPAENC_AVX2 __m256d operator()(const double* p) const {
    return _mm256_loadu_pd(p);
  }
};

// The windowed input the values at four places of x stand for, formed as
// m2_window_scalar forms them (x itself is not read).
struct windowed_values {
  const double* x;
  const double* w;
  const std::int16_t* history;
  [[gnu::always_inline]] MPAENC_AVX2 __m256d operator()(const double* p) const {
    const std::ptrdiff_t i = p - x;
    const __m128i h = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(history + i));
    return _mm256_mul_pd(_mm256_loadu_pd(w + i), _mm256_cvtepi32_pd(_mm_cvtepi16_epi32(h)));
  }
};

template <class Source = stored_values>
[[gnu::always_inline]] MPAENC_AVX2 inline four_values load_values(const four_places& p,
                                                                  const Source& load = {}) {
  four_values v;
  v.a0 = load(p.a0);
  v.a1 = load(p.a1);
  v.a2 = load(p.a2);
  v.a3 = load(p.a3);
  v.b1 = reversed(load(p.b1));
  v.b2 = reversed(load(p.b2));
  v.b3 = reversed(load(p.b3));
  v.b4 = reversed(load(p.b4));
  return v;
}

// The results of the sums (a0, b1, b2, a1) and of the differences (a2, b3,
// a3, b4) stored.
[[gnu::always_inline]] MPAENC_AVX2 inline void store_sums(const four_places& p,
                                                          const four_values& r) {
  _mm256_storeu_pd(p.a0, r.a0);
  _mm256_storeu_pd(p.b1, reversed(r.b1));
  _mm256_storeu_pd(p.b2, reversed(r.b2));
  _mm256_storeu_pd(p.a1, r.a1);
}

[[gnu::always_inline]] MPAENC_AVX2 inline void store_differences(const four_places& p,
                                                                 const four_values& r) {
  _mm256_storeu_pd(p.a2, r.a2);
  _mm256_storeu_pd(p.b3, reversed(r.b3));
  _mm256_storeu_pd(p.a3, r.a3);
  _mm256_storeu_pd(p.b4, reversed(r.b4));
}

template <bool Last, bool ReadsH = false>
[[gnu::always_inline]] MPAENC_AVX2 inline void twiddle_four(double* x, std::int32_t i0,
                                                            std::int32_t q, std::int32_t j,
                                                            const double* cc1, const double* ss1,
                                                            const double* cc3, const double* ss3) {
  const four_places p = places(x, i0, q, j);
  const four_values r = twiddle_values<Last, ReadsH>(load_values(p), j, cc1, ss1, cc3, ss3);
  store_sums(p, r);
  store_differences(p, r);
}

}  // namespace

namespace {

MPAENC_AVX2 inline void twiddle_block(double* x, std::int32_t i0, std::int32_t q, std::int32_t h,
                                      const double* cc1, const double* ss1, const double* cc3,
                                      const double* ss3) {
  if (h < 4) {
    m2_twiddle_sse2(x, i0, q, h, cc1, ss1, cc3, ss3);
    return;
  }
  std::int32_t j = 1;
  for (; j + 3 < h; j += 4) {
    twiddle_four<false>(x, i0, q, j, cc1, ss1, cc3, ss3);
  }
  twiddle_four<true>(x, i0, q, j, cc1, ss1, cc3, ss3);
}

// The twiddles of a stage: row r of m2_stage_twiddle from `offset` on.
struct stage_rows {
  const double (*rows)[256];
  std::int32_t offset;
};

inline stage_rows rows_of(const model2_state& st, std::int32_t n_total, std::int32_t n) {
  return {st.m2_stage_twiddle, n_total / 4 - n / 4};
}

// Butterflies j .. j + 3 of the block of width N / 2 at x (quarter width
// G = N / 8) with the butterflies of the block of width N at x that give
// their values: those j .. j + 3 (the narrow block's values j .., 2G + j ..
// and, on the b side, 2G - j - 3 .., 4G - j - 3 ..) and those k .. k + 3
// for k = G - j - 3 (values G - j - 3 .., 3G - j - 3 .., G + j .., 3G + j
// ..), each butterfly of the wide block done in full before the narrow one
// reads its results. With Last, j + 3 is the narrow block's last butterfly,
// and butterfly G / 2 is in both wide groups (done twice, to the same
// values). N is a constant, so every place is one of two running pointers
// plus a constant.
template <std::int32_t N, bool Last, class Source = stored_values>
[[gnu::always_inline]] MPAENC_AVX2 inline void two_stage_four(double* x, std::int32_t j,
                                                              const stage_rows& wide,
                                                              const stage_rows& narrow,
                                                              const Source& source = {}) {
  constexpr std::int32_t g = N / 8;
  const std::int32_t k = g - j - 3;
  const four_places pj = places(x, 0, 2 * g, j);
  const four_places pk = places(x, 0, 2 * g, k);
  const double* const wj = wide.rows[0] + wide.offset;
  four_values rj;
  four_values rk;
  if (Last) {
    // Both groups loaded before either stores: they share a butterfly.
    const four_values vj = load_values(pj, source);
    const four_values vk = load_values(pk, source);
    rj = twiddle_values<false>(vj, j, wj, wj + 256, wj + 512, wj + 768);
    rk = twiddle_values<false>(vk, k, wj, wj + 256, wj + 512, wj + 768);
    store_differences(pj, rj);
    store_differences(pk, rk);
  } else {
    rj = twiddle_values<false>(load_values(pj, source), j, wj, wj + 256, wj + 512, wj + 768);
    store_differences(pj, rj);
    rk = twiddle_values<false>(load_values(pk, source), k, wj, wj + 256, wj + 512, wj + 768);
    store_differences(pk, rk);
  }
  // The narrow butterflies' inputs from k's group are in k's lane order
  // (j's reversed) and are summed and subtracted in that order: the sum
  // stored at b1 is then in the order of its places, and only the sum at a1
  // and the two differences that meet j's values are reversed.
  const four_places pn = places(x, 0, g, j);
  const double* const nj = narrow.rows[0] + narrow.offset;
  four_values rn;
  rn.a0 = _mm256_add_pd(rj.a0, rj.a1);
  const __m256d a1_k = _mm256_add_pd(rk.b1, rk.b2);
  const __m256d b1_k = _mm256_add_pd(rk.a0, rk.a1);
  rn.b2 = _mm256_add_pd(rj.b1, rj.b2);
  twiddle_products<Last, true>(_mm256_sub_pd(rj.a0, rj.a1), reversed(_mm256_sub_pd(rk.a0, rk.a1)),
                               _mm256_sub_pd(rj.b1, rj.b2), reversed(_mm256_sub_pd(rk.b1, rk.b2)),
                               j, nj, nj + 256, nj + 512, nj + 768, rn);
  _mm256_storeu_pd(pn.a0, rn.a0);
  _mm256_storeu_pd(pn.b1, b1_k);
  _mm256_storeu_pd(pn.b2, reversed(rn.b2));
  _mm256_storeu_pd(pn.a1, reversed(a1_k));
  _mm256_storeu_pd(pn.a2, rn.a2);
  _mm256_storeu_pd(pn.b3, reversed(rn.b3));
  _mm256_storeu_pd(pn.a3, rn.a3);
  _mm256_storeu_pd(pn.b4, reversed(rn.b4));
}

// Butterfly 0 and the root-two butterfly (at g) of the block of width 8g at
// x, in the two lanes of each vector, then butterfly 0 of the block of
// width 4g at x that they leave (its other butterflies do not read these
// values).
[[gnu::always_inline]] MPAENC_AVX2 inline void edge_butterflies(double* x, std::int32_t g) {
  const __m128d r2 = _mm_set1_pd(m2_root_two);
  const __m128d a = _mm_loadh_pd(_mm_load_sd(x), x + g);
  const __m128d b = _mm_loadh_pd(_mm_load_sd(x + 2 * g), x + 3 * g);
  const __m128d c = _mm_loadh_pd(_mm_load_sd(x + 4 * g), x + 5 * g);
  const __m128d d = _mm_loadh_pd(_mm_load_sd(x + 6 * g), x + 7 * g);
  const __m128d ac = _mm_sub_pd(a, c);
  const __m128d bd = _mm_sub_pd(b, d);
  const __m128d low = _mm_add_pd(a, c);
  const __m128d high = _mm_add_pd(b, d);
  const __m128d third = _mm_blend_pd(_mm_add_pd(ac, bd), _mm_mul_pd(r2, ac), 0x2);
  const __m128d fourth = _mm_blend_pd(_mm_sub_pd(ac, bd), _mm_mul_pd(r2, bd), 0x2);
  _mm_storel_pd(x + 4 * g, third);
  _mm_storeh_pd(x + 5 * g, third);
  _mm_storel_pd(x + 6 * g, fourth);
  _mm_storeh_pd(x + 7 * g, fourth);
  // The narrow block's butterfly 0: t1, t2 in the lanes of t.
  const __m128d sum = _mm_add_pd(low, high);
  const __m128d t = _mm_sub_pd(low, high);
  _mm_storel_pd(x, sum);
  _mm_storeh_pd(x + g, sum);
  _mm_storel_pd(x + 2 * g, _mm_hadd_pd(t, t));
  _mm_storel_pd(x + 3 * g, _mm_hsub_pd(t, t));
}

// The block of width N (64 or more) at x, then the block of width N / 2 at
// x that it leaves, butterfly by butterfly as two_stage_four pairs them;
// each butterfly's operations are those of hartley_stages.
// With windowed_values as source, the wide block's butterflies read the
// windowed input instead of x, except the edge butterflies' eight values
// (multiples of g), which must stand in x.
template <std::int32_t N, class Source = stored_values>
[[gnu::always_inline]] MPAENC_AVX2 inline void two_stage_block(double* x, const stage_rows& wide,
                                                               const stage_rows& narrow,
                                                               const Source& source = {}) {
  constexpr std::int32_t g = N / 8;
  edge_butterflies(x, g);
  std::int32_t j = 1;
  for (; j + 3 < g / 2; j += 4) {
    two_stage_four<N, false>(x, j, wide, narrow, source);
  }
  two_stage_four<N, true>(x, j, wide, narrow, source);
}

// The block of width N (32 or more) at x alone, as hartley_stages does it.
template <std::int32_t N>
[[gnu::always_inline]] MPAENC_AVX2 inline void one_stage_block(double* x, const stage_rows& tw) {
  constexpr std::int32_t q = N / 4;
  constexpr std::int32_t h = N / 8;
  const double* const c = tw.rows[0] + tw.offset;
  m2_zero_butterfly(x, 0, q);
  std::int32_t j = 1;
  for (; j + 3 < h; j += 4) {
    twiddle_four<false>(x, 0, q, j, c, c + 256, c + 512, c + 768);
  }
  twiddle_four<true, true>(x, 0, q, j, c, c + 256, c + 512, c + 768);
}

// Every block of width N of a transform of size n_total with the block of
// width N / 2 it leaves, then the other blocks of width N / 2 (the quarters
// the blocks of width 2N left). A stage's blocks share no values, so any
// order of them after their stage's own inputs gives the values of
// hartley_stages.
template <std::int32_t N>
MPAENC_AVX2 void two_stage_pass(double* x, std::int32_t n_total, const stage_rows& wide,
                                const stage_rows& narrow) {
  for (std::int32_t is = N; is <= n_total; is *= 4) {
    for (std::int32_t i0 = is - N; i0 < n_total; i0 += 2 * is) {
      two_stage_block<N>(x + i0, wide, narrow);
    }
  }
  for (std::int32_t is = 2 * N; is <= n_total; is *= 4) {
    for (std::int32_t i0 = is - 2 * N; i0 < n_total; i0 += 2 * is) {
      one_stage_block<N / 2>(x + i0 + N, narrow);
      one_stage_block<N / 2>(x + i0 + 3 * N / 2, narrow);
    }
  }
}

}  // namespace

MPAENC_AVX2 void m2_twiddle_avx2(double* x, std::int32_t i0, std::int32_t q, std::int32_t h,
                                 const double* cc1, const double* ss1, const double* cc3,
                                 const double* ss3) {
  twiddle_block(x, i0, q, h, cc1, ss1, cc3, ss3);
}

MPAENC_AVX2 void m2_stages_avx2(const model2_state& st, double* x, std::int32_t n_total) {
  // Two stages per pass (two_stage_pass); with an odd count of stages the
  // blocks of width 32 alone.
  std::int32_t n = n_total;
  for (; n >= 64; n /= 4) {
    const stage_rows wide = rows_of(st, n_total, n);
    const stage_rows narrow = rows_of(st, n_total, n / 2);
    switch (n) {
      case 64:
        two_stage_pass<64>(x, n_total, wide, narrow);
        break;
      case 128:
        two_stage_pass<128>(x, n_total, wide, narrow);
        break;
      case 256:
        two_stage_pass<256>(x, n_total, wide, narrow);
        break;
      case 512:
        two_stage_pass<512>(x, n_total, wide, narrow);
        break;
      default:
        two_stage_pass<1024>(x, n_total, wide, narrow);
        break;
    }
  }
  if (n == 32) {
    const stage_rows tw = rows_of(st, n_total, 32);
    for (std::int32_t is = 32; is <= n_total; is *= 4) {
      for (std::int32_t i0 = is - 32; i0 < n_total; i0 += 2 * is) {
        one_stage_block<32>(x + i0, tw);
      }
    }
  }
}

MPAENC_AVX2 void m2_transform_avx2(const model2_state& st, const double (&w)[1024],
                                   const std::int16_t* history, double (&out)[1024]) {
  // The first pass (widths 1024 and 512) reads the windowed input as it
  // forms it, so the window's products are never stored and read back; only
  // the edge butterflies' values are put in x first.
  alignas(32) double x[1024];
  for (std::int32_t i = 0; i < 1024; i += 128) {
    x[i] = w[i] * static_cast<double>(history[i]);
  }
  two_stage_block<1024>(x, rows_of(st, 1024, 1024), rows_of(st, 1024, 512),
                        windowed_values{x, w, history});
  two_stage_pass<256>(x, 1024, rows_of(st, 1024, 256), rows_of(st, 1024, 128));
  two_stage_pass<64>(x, 1024, rows_of(st, 1024, 64), rows_of(st, 1024, 32));
  m2_tail_avx2(st, x, out, 1024);
}

namespace {

// Values i .. i + 3 of the four segments at p[0] .. p[3], segment k in lane k.
MPAENC_AVX2 inline void segment_rows(const double* const (&p)[4], std::int32_t i,
                                     __m256d (&v)[16]) {
  const __m256d a = _mm256_loadu_pd(p[0] + i);
  const __m256d b = _mm256_loadu_pd(p[1] + i);
  const __m256d c = _mm256_loadu_pd(p[2] + i);
  const __m256d d = _mm256_loadu_pd(p[3] + i);
  const __m256d ab_lo = _mm256_unpacklo_pd(a, b);
  const __m256d ab_hi = _mm256_unpackhi_pd(a, b);
  const __m256d cd_lo = _mm256_unpacklo_pd(c, d);
  const __m256d cd_hi = _mm256_unpackhi_pd(c, d);
  v[i] = _mm256_permute2f128_pd(ab_lo, cd_lo, 0x20);
  v[i + 1] = _mm256_permute2f128_pd(ab_hi, cd_hi, 0x20);
  v[i + 2] = _mm256_permute2f128_pd(ab_lo, cd_lo, 0x31);
  v[i + 3] = _mm256_permute2f128_pd(ab_hi, cd_hi, 0x31);
}

// Values first .. end - 1 of the four segments to their bit-reversed places.
MPAENC_AVX2 inline void segment_store(const __m256d (&v)[16], std::int32_t first, std::int32_t end,
                                      double* out, std::int32_t stride) {
  for (std::int32_t r = first; r < end; ++r) {
    _mm256_storeu_pd(out + m2_reverse4[r] * stride, v[r]);
  }
}

}  // namespace

MPAENC_AVX2 void m2_tail_avx2(const model2_state& st, double* x, double* out, std::int32_t n) {
  if (n < 64) {
    m2_tail_sse2(st, x, out, n);
    return;
  }
  const std::int32_t offset = n / 4 - 4 + 1;
  const __m256d c1 = _mm256_set1_pd(st.m2_stage_twiddle[0][offset]);
  const __m256d s1 = _mm256_set1_pd(st.m2_stage_twiddle[1][offset]);
  const __m256d c3 = _mm256_set1_pd(st.m2_stage_twiddle[2][offset]);
  const __m256d s3 = _mm256_set1_pd(st.m2_stage_twiddle[3][offset]);
  const __m256d r2 = _mm256_set1_pd(m2_root_two);
  const std::int32_t stride = n / 16;
  for (std::int32_t g = 0; g < n / 64; ++g) {
    // Lane k holds the segment listed 4g + k. Values 8 .. 15 are finished
    // and stored before values 0 .. 7 are, so fewer are held at once.
    const double* const p[4] = {x + st.m2_seg_start[4 * g], x + st.m2_seg_start[4 * g + 1],
                                x + st.m2_seg_start[4 * g + 2], x + st.m2_seg_start[4 * g + 3]};
    double* const o = out + 4 * g;
    __m256d v[16];
    const std::int32_t mask = st.m2_seg_mask4[g];
    if (mask == 15) {
      for (std::int32_t i = 0; i < 16; i += 4) {
        segment_rows(p, i, v);
      }
      m2_segment_width16(v, c1, s1, c3, s3, r2);
      m2_segment_length4(v, 8);
      m2_segment_length4(v, 12);
      m2_segment_pairs(v, 8, 16);
      segment_store(v, 8, 16, o, stride);
      m2_segment_width8(v, 0, r2);
      m2_segment_length4(v, 0);
      m2_segment_pairs(v, 0, 8);
      segment_store(v, 0, 8, o, stride);
    } else if (mask == 0) {
      for (std::int32_t b = 8; b >= 0; b -= 8) {
        segment_rows(p, b, v);
        segment_rows(p, b + 4, v);
        m2_segment_width8(v, b, r2);
        m2_segment_length4(v, b);
        m2_segment_pairs(v, b, b + 8);
        segment_store(v, b, b + 8, o, stride);
      }
    } else {
      for (std::int32_t i = 0; i < 16; i += 4) {
        segment_rows(p, i, v);
      }
      __m256d w[16];
      for (std::int32_t i = 0; i < 16; ++i) {
        w[i] = v[i];
      }
      m2_segment_wide(v, c1, s1, c3, s3, r2);
      m2_segment_narrow(w, r2);
      const __m256d wide = _mm256_castsi256_pd(_mm256_set_epi64x(
          -((mask >> 3) & 1), -((mask >> 2) & 1), -((mask >> 1) & 1), -(mask & 1)));
      for (std::int32_t i = 0; i < 16; ++i) {
        v[i] = select(wide, v[i], w[i]);
      }
      segment_store(v, 0, 16, o, stride);
    }
  }
}

MPAENC_AVX2 void m2_spread_avx2(const model2_state& st, const double (&eb)[63],
                                const double (&cw)[63], double (&ecb)[64], double (&ct)[64]) {
  // Sixteen receiving partitions per step of k, in four vectors.
  for (std::int32_t g = 0; g < 4; ++g) {
    __m256d e_sum[4];
    __m256d c_sum[4];
    for (std::int32_t v = 0; v < 4; ++v) {
      e_sum[v] = _mm256_setzero_pd();
      c_sum[v] = _mm256_setzero_pd();
    }
    for (std::int32_t k = st.m2_group16_first[g]; k < st.m2_group16_end[g]; ++k) {
      const __m256d e = _mm256_set1_pd(eb[k]);
      const __m256d c = _mm256_set1_pd(cw[k]);
      for (std::int32_t v = 0; v < 4; ++v) {
        const __m256d w = _mm256_loadu_pd(st.m2_spread_row(k) + 16 * g + 4 * v);
        e_sum[v] = _mm256_add_pd(e_sum[v], _mm256_mul_pd(w, e));
        c_sum[v] = _mm256_add_pd(c_sum[v], _mm256_mul_pd(w, c));
      }
    }
    for (std::int32_t v = 0; v < 4; ++v) {
      _mm256_storeu_pd(ecb + 16 * g + 4 * v, e_sum[v]);
      _mm256_storeu_pd(ct + 16 * g + 4 * v, c_sum[v]);
    }
  }
}

MPAENC_AVX2 void m2_window_avx2(const double (&w)[1024], const std::int16_t* history,
                                double (&x)[1024]) {
  // Every 16-bit value converts to a double exactly.
  for (std::int32_t i = 0; i < 1024; i += 16) {
    for (std::int32_t k = i; k < i + 16; k += 4) {
      const __m128i h = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(history + k));
      const __m256d v = _mm256_cvtepi32_pd(_mm_cvtepi16_epi32(h));
      _mm256_storeu_pd(x + k, _mm256_mul_pd(_mm256_loadu_pd(w + k), v));
    }
  }
}

MPAENC_AVX2 void m2_part_sums_avx2(const model2_state& st, const double (&e)[513],
                                   const double (&c)[513], double (&eb)[63], double (&cw)[63]) {
  // Both sums of each partition as scalar chains, those of two neighbouring
  // partitions side by side while both have lines left (the widest
  // partitions' chains would otherwise run one after another).
  const std::int32_t count = st.m2_part_count;
  std::int32_t p = 0;
  for (; p + 1 < count; p += 2) {
    double energy0 = 0.0;
    double weighted0 = 0.0;
    double energy1 = 0.0;
    double weighted1 = 0.0;
    std::int32_t j0 = st.m2_part_start[p];
    std::int32_t j1 = st.m2_part_start[p + 1];
    const std::int32_t end0 = j1;
    const std::int32_t end1 = st.m2_part_start[p + 2];
    for (; j0 < end0 && j1 < end1; ++j0, ++j1) {
      energy0 += e[j0];
      weighted0 += e[j0] * c[j0];
      energy1 += e[j1];
      weighted1 += e[j1] * c[j1];
    }
    for (; j0 < end0; ++j0) {
      energy0 += e[j0];
      weighted0 += e[j0] * c[j0];
    }
    for (; j1 < end1; ++j1) {
      energy1 += e[j1];
      weighted1 += e[j1] * c[j1];
    }
    eb[p] = energy0;
    cw[p] = weighted0;
    eb[p + 1] = energy1;
    cw[p + 1] = weighted1;
  }
  for (; p < count; ++p) {
    double energy = 0.0;
    double weighted = 0.0;
    const std::int32_t end = st.m2_part_start[p + 1];
    for (std::int32_t j = st.m2_part_start[p]; j < end; ++j) {
      energy += e[j];
      weighted += e[j] * c[j];
    }
    eb[p] = energy;
    cw[p] = weighted;
  }
  for (; p < 63; ++p) {
    eb[p] = 0.0;
    cw[p] = 0.0;
  }
}

namespace {

// max_of(a, b) = a < b ? b : a and min_of(a, b) = b < a ? b : a of the scalar
// kernels: vmaxpd and vminpd return their second operand unless the first is
// greater (smaller), NaN and equal zeros included.
MPAENC_AVX2 inline __m256d max_of(__m256d a, __m256d b) { return _mm256_max_pd(b, a); }
MPAENC_AVX2 inline __m256d min_of(__m256d a, __m256d b) { return _mm256_min_pd(b, a); }

}  // namespace

MPAENC_AVX2 std::int32_t m2_levels_avx2(const model2_state& st, const double (&ecb)[64],
                                        const double (&ct)[64], double (&nb)[63],
                                        std::int32_t (&open)[63], double (&open_t)[63]) {
  const __m256d zero = _mm256_setzero_pd();
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d tonal_t = _mm256_set1_pd(0.05);
  const __m256d noise_t = _mm256_set1_pd(0.5);
  std::int32_t count = 0;
  // Partitions 0 .. 59 four at a time (a quotient by zero in a lane is
  // replaced by 0.0), 60 .. 62 alone.
  std::int32_t p = 0;
  for (; p + 4 <= 60; p += 4) {
    const __m256d e = _mm256_loadu_pd(ecb + p);
    const __m256d norm = _mm256_loadu_pd(st.m2_norm + p);
    const __m256d cbn = _mm256_andnot_pd(_mm256_cmp_pd(e, zero, _CMP_EQ_OQ),
                                         _mm256_div_pd(_mm256_loadu_pd(ct + p), e));
    const __m256d en =
        _mm256_andnot_pd(_mm256_cmp_pd(norm, zero, _CMP_EQ_OQ), _mm256_div_pd(e, norm));
    const __m256d t = min_of(max_of(cbn, tonal_t), noise_t);
    const __m256d tonal = _mm256_cmp_pd(t, tonal_t, _CMP_EQ_OQ);
    const __m256d noise = _mm256_cmp_pd(t, noise_t, _CMP_EQ_OQ);
    const __m256d factor = select(tonal, _mm256_loadu_pd(st.m2_factor_tonal + p),
                                  select(noise, _mm256_loadu_pd(st.m2_factor_noise + p), one));
    const __m256d level = _mm256_mul_pd(en, factor);
    // en times 1.0 is en.
    _mm256_storeu_pd(nb + p, level);
    std::int32_t between = 15 & ~_mm256_movemask_pd(_mm256_or_pd(tonal, noise));
    if (between != 0) {
      alignas(32) double lanes[4];
      _mm256_store_pd(lanes, t);
      for (std::int32_t k = 0; k < 4; ++k) {
        if ((between >> k) & 1) {
          open[count] = p + k;
          open_t[count] = lanes[k];
          ++count;
        }
      }
    }
  }
  for (; p < 63; ++p) {
    m2_level(st, ecb, ct, p, nb, open, open_t, count);
  }
  return count;
}

MPAENC_AVX2 void m2_thresholds_avx2(const model2_state& st, const double (&nb)[63],
                                    const double* quiet, double* prev_thr, double (&thr)[513],
                                    bool layer1) {
  const __m256d scale = _mm256_set1_pd(32.0);
  const __m256d floor_share = _mm256_set1_pd(0.00316);
  // The levels of four lines moved as bits out of four consecutive
  // partition levels; line 512 alone.
  for (std::int32_t b = 0; b < 128; ++b) {
    const std::int32_t j = 4 * b;
    const __m256i group = _mm256_castpd_si256(_mm256_loadu_pd(nb + st.m2_line_base[b]));
    const __m256i lanes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(st.m2_line_lanes[b]));
    const __m256d level = _mm256_castsi256_pd(_mm256_permutevar8x32_epi32(group, lanes));
    const __m256d t = max_of(level, _mm256_loadu_pd(quiet + j));
    if (layer1) {
      const __m256d prev = _mm256_loadu_pd(prev_thr + j);
      _mm256_storeu_pd(thr + j, max_of(min_of(t, prev), _mm256_mul_pd(floor_share, t)));
    } else {
      _mm256_storeu_pd(thr + j, t);
    }
    _mm256_storeu_pd(prev_thr + j, _mm256_mul_pd(scale, t));
  }
  const double level = nb[st.m2_partition[512]];
  const double t = level < quiet[512] ? quiet[512] : level;
  if (layer1) {
    const double capped = prev_thr[512] < t ? prev_thr[512] : t;
    const double share = 0.00316 * t;
    thr[512] = capped < share ? share : capped;
  } else {
    thr[512] = t;
  }
  prev_thr[512] = 32.0 * t;
}

namespace {

// Lane k of out[i] is row[k][i] for i = 0 .. 16, row[k] = v + 16 (4g + k):
// the 17 lines of four subbands.
MPAENC_AVX2 inline void subband_lanes(const double* v, std::int32_t g, __m256d (&out)[17]) {
  const double* const r0 = v + 64 * g;
  for (std::int32_t i = 0; i < 16; i += 4) {
    const __m256d a = _mm256_loadu_pd(r0 + i);
    const __m256d b = _mm256_loadu_pd(r0 + 16 + i);
    const __m256d c = _mm256_loadu_pd(r0 + 32 + i);
    const __m256d d = _mm256_loadu_pd(r0 + 48 + i);
    const __m256d ab_lo = _mm256_unpacklo_pd(a, b);
    const __m256d ab_hi = _mm256_unpackhi_pd(a, b);
    const __m256d cd_lo = _mm256_unpacklo_pd(c, d);
    const __m256d cd_hi = _mm256_unpackhi_pd(c, d);
    out[i] = _mm256_permute2f128_pd(ab_lo, cd_lo, 0x20);
    out[i + 1] = _mm256_permute2f128_pd(ab_hi, cd_hi, 0x20);
    out[i + 2] = _mm256_permute2f128_pd(ab_lo, cd_lo, 0x31);
    out[i + 3] = _mm256_permute2f128_pd(ab_hi, cd_hi, 0x31);
  }
  out[16] = _mm256_set_pd(r0[64], r0[48], r0[32], r0[16]);
}

}  // namespace

MPAENC_AVX2 void m2_subbands_avx2(const double (&e)[513], const double (&thr)[513],
                                  double (&quotient)[32]) {
  const __m256d half = _mm256_set1_pd(0.5);
  const __m256d ceiling = _mm256_set1_pd(m2_thr_ceiling);
  const __m256d seventeen = _mm256_set1_pd(17.0);
  for (std::int32_t g = 0; g < 8; ++g) {
    __m256d lines[17];
    subband_lanes(e, g, lines);
    __m256d energy = _mm256_setzero_pd();
    for (const __m256d& v : lines) {
      energy = _mm256_add_pd(energy, v);
    }
    energy = select(_mm256_cmp_pd(energy, half, _CMP_LT_OQ), half, energy);
    subband_lanes(thr, g, lines);
    __m256d q_low = _mm256_setzero_pd();
    __m256d q_high = _mm256_setzero_pd();
    // Subbands 0 .. 12 take the smallest threshold, the others the sum.
    if (g <= 3) {
      __m256d smallest = lines[0];
      for (std::int32_t i = 1; i <= 16; ++i) {
        smallest = min_of(smallest, lines[i]);
      }
      smallest = min_of(smallest, ceiling);
      q_low = _mm256_div_pd(energy, _mm256_mul_pd(seventeen, smallest));
    }
    if (g >= 3) {
      __m256d sum = _mm256_setzero_pd();
      for (const __m256d& v : lines) {
        sum = _mm256_add_pd(sum, v);
      }
      q_high = _mm256_div_pd(energy, sum);
    }
    const __m256d q = g < 3 ? q_low : (g > 3 ? q_high : _mm256_blend_pd(q_high, q_low, 0x1));
    _mm256_storeu_pd(quotient + 4 * g, q);
  }
}

}  // namespace mpaenc

#endif
