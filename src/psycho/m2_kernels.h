// SPDX-License-Identifier: BSD-2-Clause
// Inner kernels of model 2: the windowing, the Hartley stages and their
// segment-wise tail, the per-line spectrum and unpredictability step, the
// partition sums, spreading and levels, the line thresholds and the subband
// quotients. The scalar kernels define the values; a vector variant computes
// the same operations in the same order on two or more lines, butterflies,
// segments or partitions at once (one in each lane) and gives the same bits.
#pragma once

#include <cmath>
#include <cstdint>

#include "psycho/model2_state.h"

namespace mpaenc {

struct model2_state;

// Spectrum of one analysis: the energy e[j] and unpredictability c[j] of
// lines 0 .. 512 from the transform x (Hartley values), predicted from the
// pairs of ages `old` and `oldest`; then age `oldest` is overwritten with this
// analysis (magnitude, H[1024 - j] in hi, H[j] in lo; lines 0 and 512 keep
// H[j] in hi only and leave lo as it was).
struct m2_line_ages {
  const double* mag_old;
  const double* hi_old;
  const double* lo_old;
  double* mag_oldest;
  double* hi_oldest;
  double* lo_oldest;
};
using m2_lines_kernel = void (*)(const double (&x)[1024], const m2_line_ages& ages,
                                 double (&e)[513], double (&c)[513]);

// The butterflies j = 1 .. h of the Hartley block at i0 with quarter width
// q = 2h: j < h each with the twiddles cc1[j], ss1[j], cc3[j], ss3[j]
// (read for j < h only), j = h the one scaled by the square root of 2
// (m2_root_two_butterfly).
using m2_twiddle_kernel = void (*)(double* x, std::int32_t i0, std::int32_t q, std::int32_t h,
                                   const double* cc1, const double* ss1, const double* cc3,
                                   const double* ss3);

// Spreading of the partition sums: ecb[p] = sum of m2_spread[p][k] eb[k] and
// ct[p] = sum of m2_spread[p][k] cw[k] over k in the run of row p, in
// increasing k, for p = 0 .. 62 (entry 63 is scratch). eb and cw must be
// finite and not negative: the vector kernels add the zero products outside
// a run, which leave such sums unchanged.
using m2_spread_kernel = void (*)(const model2_state& st, const double (&eb)[63],
                                  const double (&cw)[63], double (&ecb)[64], double (&ct)[64]);

// The stages of block widths n, n / 2, .. 32 of the Hartley transform of
// size n (16 .. 1024) in x, as hartley_stages with the set's twiddle kernel.
using m2_stages_kernel = void (*)(const model2_state& st, double* x, std::int32_t n);

// The stages of block widths 16 and 8, the length-4 blocks and the pairs
// of the Hartley transform of size n (16 .. 1024) in x, as the split-radix
// order of hartley.cpp defines them, with the results stored in bit-reversed order to out (x is
// scratch afterwards; out must not overlap x).
using m2_tail_kernel = void (*)(const model2_state& st, double* x, double* out, std::int32_t n);

// The transform of size 1024 of the windowed input: the window kernel's x,
// then the stages and the tail of the set, to out.
using m2_transform_kernel = void (*)(const model2_state& st, const double (&w)[1024],
                                     const std::int16_t* history, double (&out)[1024]);

// The windowed input of the transform: x[i] = w[i] * history[i].
using m2_window_kernel = void (*)(const double (&w)[1024], const std::int16_t* history,
                                  double (&x)[1024]);

// Partition sums: eb[p] = e[j] + .. and cw[p] = e[j] c[j] + .. over the
// lines of partition p (m2_part_start) in line order, each from 0.0, for
// p below m2_part_count; the other entries 0.0.
using m2_part_sums_kernel = void (*)(const model2_state& st, const double (&e)[513],
                                     const double (&c)[513], double (&eb)[63], double (&cw)[63]);

// Levels of the partitions from the spread sums ecb and ct: with
// cbn = ct[p] / ecb[p] (0 where ecb[p] is 0), en = ecb[p] / m2_norm[p] (0
// where the norm is 0) and t = cbn clamped to [0.05, 0.5], nb[p] is en times
// the set-up's factor where t is 0.05 or 0.5; otherwise nb[p] is en and p is
// listed in open (increasing p) with its t in open_t. Returns the count
// listed.
using m2_levels_kernel = std::int32_t (*)(const model2_state& st, const double (&ecb)[64],
                                          const double (&ct)[64], double (&nb)[63],
                                          std::int32_t (&open)[63], double (&open_t)[63]);

// Thresholds of the lines from the level nb[p] of each one's partition and
// the threshold in quiet: t = max(level, quiet[j]); thr[j] is t, or with
// layer1 max(min(t, prev_thr[j]), 0.00316 t); prev_thr[j] becomes 32 t.
using m2_thresholds_kernel = void (*)(const model2_state& st, const double (&nb)[63],
                                      const double* quiet, double* prev_thr, double (&thr)[513],
                                      bool layer1);

// The quotient whose log gives subband s's ratio: the energy of lines
// 16s .. 16s + 16 (summed in order, at least 0.5) over 17 times their
// smallest threshold (capped at m2_thr_ceiling) for s <= 12, else over the
// sum of their thresholds in order.
using m2_subbands_kernel = void (*)(const double (&e)[513], const double (&thr)[513],
                                    double (&quotient)[32]);

// The stages of block widths first, first / 2, .. last (at least 8) of the
// Hartley transform of size n_total in place, each block's butterfly 0 and
// then `twiddle`.
void hartley_stages(const model2_state& st, double* x, std::int32_t n_total, std::int32_t first,
                    std::int32_t last, m2_twiddle_kernel twiddle);

struct m2_kernel_set {
  const char* name;
  m2_lines_kernel lines;
  m2_twiddle_kernel twiddle;
  m2_spread_kernel spread;
  m2_stages_kernel stages;
  m2_tail_kernel tail;
  m2_window_kernel window;
  m2_transform_kernel transform;
  m2_part_sums_kernel part_sums;
  m2_levels_kernel levels;
  m2_thresholds_kernel thresholds;
  m2_subbands_kernel subbands;
};

void m2_lines_scalar(const double (&x)[1024], const m2_line_ages& ages, double (&e)[513],
                     double (&c)[513]);
void m2_twiddle_scalar(double* x, std::int32_t i0, std::int32_t q, std::int32_t h,
                       const double* cc1, const double* ss1, const double* cc3, const double* ss3);
void m2_lines_sse2(const double (&x)[1024], const m2_line_ages& ages, double (&e)[513],
                   double (&c)[513]);
void m2_twiddle_sse2(double* x, std::int32_t i0, std::int32_t q, std::int32_t h, const double* cc1,
                     const double* ss1, const double* cc3, const double* ss3);

// Run only on a processor with AVX2.
void m2_lines_avx2(const double (&x)[1024], const m2_line_ages& ages, double (&e)[513],
                   double (&c)[513]);
void m2_twiddle_avx2(double* x, std::int32_t i0, std::int32_t q, std::int32_t h, const double* cc1,
                     const double* ss1, const double* cc3, const double* ss3);

void m2_spread_scalar(const model2_state& st, const double (&eb)[63], const double (&cw)[63],
                      double (&ecb)[64], double (&ct)[64]);
void m2_spread_sse2(const model2_state& st, const double (&eb)[63], const double (&cw)[63],
                    double (&ecb)[64], double (&ct)[64]);
// Runs only on a processor with AVX2.
void m2_spread_avx2(const model2_state& st, const double (&eb)[63], const double (&cw)[63],
                    double (&ecb)[64], double (&ct)[64]);

void m2_stages_scalar(const model2_state& st, double* x, std::int32_t n);
void m2_stages_sse2(const model2_state& st, double* x, std::int32_t n);
// Runs only on a processor with AVX2.
void m2_stages_avx2(const model2_state& st, double* x, std::int32_t n);
void m2_tail_scalar(const model2_state& st, double* x, double* out, std::int32_t n);
void m2_tail_sse2(const model2_state& st, double* x, double* out, std::int32_t n);
// Runs only on a processor with AVX2.
void m2_tail_avx2(const model2_state& st, double* x, double* out, std::int32_t n);

void m2_transform_scalar(const model2_state& st, const double (&w)[1024],
                         const std::int16_t* history, double (&out)[1024]);
void m2_transform_sse2(const model2_state& st, const double (&w)[1024], const std::int16_t* history,
                       double (&out)[1024]);
// Runs only on a processor with AVX2.
void m2_transform_avx2(const model2_state& st, const double (&w)[1024], const std::int16_t* history,
                       double (&out)[1024]);
void m2_window_scalar(const double (&w)[1024], const std::int16_t* history, double (&x)[1024]);
void m2_window_sse2(const double (&w)[1024], const std::int16_t* history, double (&x)[1024]);
void m2_part_sums_scalar(const model2_state& st, const double (&e)[513], const double (&c)[513],
                         double (&eb)[63], double (&cw)[63]);
void m2_part_sums_sse2(const model2_state& st, const double (&e)[513], const double (&c)[513],
                       double (&eb)[63], double (&cw)[63]);
std::int32_t m2_levels_scalar(const model2_state& st, const double (&ecb)[64],
                              const double (&ct)[64], double (&nb)[63], std::int32_t (&open)[63],
                              double (&open_t)[63]);
// Runs only on a processor with AVX2.
std::int32_t m2_levels_avx2(const model2_state& st, const double (&ecb)[64], const double (&ct)[64],
                            double (&nb)[63], std::int32_t (&open)[63], double (&open_t)[63]);
void m2_thresholds_scalar(const model2_state& st, const double (&nb)[63], const double* quiet,
                          double* prev_thr, double (&thr)[513], bool layer1);
void m2_subbands_scalar(const double (&e)[513], const double (&thr)[513], double (&quotient)[32]);
// Run only on a processor with AVX2.
void m2_window_avx2(const double (&w)[1024], const std::int16_t* history, double (&x)[1024]);
void m2_part_sums_avx2(const model2_state& st, const double (&e)[513], const double (&c)[513],
                       double (&eb)[63], double (&cw)[63]);
void m2_thresholds_avx2(const model2_state& st, const double (&nb)[63], const double* quiet,
                        double* prev_thr, double (&thr)[513], bool layer1);
void m2_subbands_avx2(const double (&e)[513], const double (&thr)[513], double (&quotient)[32]);

// The scalar set, always built; the reference for every other set.
extern const m2_kernel_set m2_scalar_set;
#if defined(__x86_64__)
extern const m2_kernel_set m2_sse2_set;
// Runs only on a processor with AVX2.
extern const m2_kernel_set m2_avx2_set;
#endif

// Line j of m2_lines_scalar; the vector kernels use it for the lines their
// steps do not cover.
inline void m2_line(const double (&x)[1024], const m2_line_ages& ages, double (&e)[513],
                    double (&c)[513], std::int32_t j) {
  // The prediction doubles the phase of age old and turns it back by the
  // phase of age oldest, both held as Hartley pairs, so no angle is ever
  // evaluated. Lines 0 and 512 have a real value: their pair is (H[j], H[j]),
  // stored once in hi.
  const bool real_line = j == 0 || j == 512;
  const double hi = real_line ? x[j] : x[1024 - j];
  const double lo = x[j];
  e[j] = (hi * hi + lo * lo) / 2.0;
  const double r = std::sqrt(e[j]);

  const double ro = ages.mag_old[j];
  const double hi_o = ages.hi_old[j];
  const double lo_o = real_line ? hi_o : ages.lo_old[j];
  const double roo = ages.mag_oldest[j];
  const double hi_oo = ages.hi_oldest[j];
  const double lo_oo = real_line ? hi_oo : ages.lo_oldest[j];
  const double r_pred = 2.0 * ro - roo;

  double cc = 1.0;
  double ss = 0.0;
  double d = 1.0;
  if (ro != 0.0) {
    cc = 2.0 * hi_o * lo_o;
    ss = hi_o * hi_o - lo_o * lo_o;
    d = 2.0 * (ro * ro);
  }
  if (roo != 0.0) {
    const double t = (hi_oo + lo_oo) * (cc + ss) / 2.0;
    const double rotated_c = t - lo_oo * ss;
    const double rotated_s = t - hi_oo * cc;
    cc = rotated_c;
    ss = rotated_s;
    d = d * roo;
  }
  const double k = 2.0 * r_pred / d;
  const double a = cc * k - (hi + lo);
  const double b = ss * k - (hi - lo);
  const double denominator = r + std::fabs(r_pred);
  c[j] = denominator == 0.0 ? 0.0 : std::sqrt(a * a + b * b) / (2.0 * denominator);

  ages.mag_oldest[j] = r;
  ages.hi_oldest[j] = hi;
  if (!real_line) {
    ages.lo_oldest[j] = lo;
  }
}

// Butterfly 0 of the Hartley block at i0 with quarter width q.
inline void m2_zero_butterfly(double* x, std::int32_t i0, std::int32_t q) {
  const std::int32_t a = i0;
  const std::int32_t b = a + q;
  const std::int32_t c = b + q;
  const std::int32_t d = c + q;
  const double t1 = x[a] - x[c];
  const double t2 = x[b] - x[d];
  x[a] = x[a] + x[c];
  x[b] = x[b] + x[d];
  x[c] = t1 + t2;
  x[d] = t1 - t2;
}

// hartley_stages with any twiddle callable, so that a kernel set can have its
// own butterflies inlined: for each width n, the blocks by distance is = n,
// 4n, .., each run from is - n in steps of 2 is.
template <typename Twiddle>
inline void m2_stages_with(const model2_state& st, double* x, std::int32_t n_total,
                           std::int32_t first, std::int32_t last, Twiddle twiddle) {
  for (std::int32_t n = first; n >= last && n >= 8; n /= 2) {
    const std::int32_t q = n / 4;
    const std::int32_t h = n / 8;
    const std::int32_t offset = n_total / 4 - n / 4;
    const double* const cc1 = st.m2_stage_twiddle[0] + offset;
    const double* const ss1 = st.m2_stage_twiddle[1] + offset;
    const double* const cc3 = st.m2_stage_twiddle[2] + offset;
    const double* const ss3 = st.m2_stage_twiddle[3] + offset;
    for (std::int32_t is = n; is <= n_total; is *= 4) {
      for (std::int32_t i0 = is - n; i0 < n_total; i0 += 2 * is) {
        m2_zero_butterfly(x, i0, q);
        twiddle(x, i0, q, h, cc1, ss1, cc3, ss3);
      }
    }
  }
}

// The nearest double to the square root of 2.
inline constexpr double m2_root_two = 1.4142135623730951;

// The butterfly j = h of a Hartley block: the values at a, a + q, a + 2q,
// a + 3q (a = i0 + h).
inline void m2_root_two_butterfly(double* x, std::int32_t a, std::int32_t q) {
  const std::int32_t b = a + q;
  const std::int32_t c = b + q;
  const std::int32_t d = c + q;
  const double xa = x[a];
  const double xb = x[b];
  const double xc = x[c];
  const double xd = x[d];
  x[a] = xa + xc;
  x[b] = xb + xd;
  x[c] = m2_root_two * (xa - xc);
  x[d] = m2_root_two * (xb - xd);
}

// The transform's work on one 16-value segment after the stages of width 32
// and more, for V = double or a vector type whose lanes are separate
// segments (element-wise +, - and *, each rounded as written). A segment is
// either one block of width 16 (m2_segment_wide) or two of width 8
// (m2_segment_narrow); both end with the length-4 blocks and the pairs.
// c1, s1, c3, s3 are the twiddles of butterfly 1 of the width-16 stage.
template <class V>
[[gnu::always_inline]] inline void m2_segment_width8(V (&v)[16], std::int32_t b, const V& r2) {
  const V t1 = v[b] - v[b + 4];
  const V t2 = v[b + 2] - v[b + 6];
  v[b] = v[b] + v[b + 4];
  v[b + 2] = v[b + 2] + v[b + 6];
  v[b + 4] = t1 + t2;
  v[b + 6] = t1 - t2;
  const V xa = v[b + 1];
  const V xb = v[b + 3];
  const V xc = v[b + 5];
  const V xd = v[b + 7];
  v[b + 1] = xa + xc;
  v[b + 3] = xb + xd;
  v[b + 5] = r2 * (xa - xc);
  v[b + 7] = r2 * (xb - xd);
}

template <class V>
[[gnu::always_inline]] inline void m2_segment_length4(V (&v)[16], std::int32_t b) {
  const V x0 = v[b];
  const V x1 = v[b + 1];
  const V x2 = v[b + 2];
  const V x3 = v[b + 3];
  v[b] = x0 + x2;
  v[b + 1] = x1 + x3;
  v[b + 2] = x0 - x2;
  v[b + 3] = x1 - x3;
}

// The pairs of values first .. end - 1.
template <class V>
[[gnu::always_inline]] inline void m2_segment_pairs(V (&v)[16], std::int32_t first = 0,
                                                    std::int32_t end = 16) {
  for (std::int32_t i = first; i < end; i += 2) {
    const V x0 = v[i];
    const V x1 = v[i + 1];
    v[i] = x0 + x1;
    v[i + 1] = x0 - x1;
  }
}

// The block of width 16 alone, before its blocks of width 8 and 4.
template <class V>
[[gnu::always_inline]] inline void m2_segment_width16(V (&v)[16], const V& c1, const V& s1,
                                                      const V& c3, const V& s3, const V& r2) {
  {
    const V t1 = v[0] - v[8];
    const V t2 = v[4] - v[12];
    v[0] = v[0] + v[8];
    v[4] = v[4] + v[12];
    v[8] = t1 + t2;
    v[12] = t1 - t2;
  }
  {
    const V xa = v[2];
    const V xb = v[6];
    const V xc = v[10];
    const V xd = v[14];
    v[2] = xa + xc;
    v[6] = xb + xd;
    v[10] = r2 * (xa - xc);
    v[14] = r2 * (xb - xd);
  }
  {
    const V t1 = v[1] - v[9];
    const V t2 = v[3] - v[11];
    const V t3 = v[7] - v[15];
    const V t4 = v[5] - v[13];
    v[1] = v[1] + v[9];
    v[3] = v[3] + v[11];
    v[7] = v[7] + v[15];
    v[5] = v[5] + v[13];
    const V u = t1 + t2;
    const V w = t3 + t4;
    const V z = t3 - t4;
    const V d = t1 - t2;
    v[9] = c1 * u + s1 * z;
    v[11] = s1 * u - c1 * z;
    v[13] = s3 * w + c3 * d;
    v[15] = s3 * d - c3 * w;
  }
}

template <class V>
[[gnu::always_inline]] inline void m2_segment_wide(V (&v)[16], const V& c1, const V& s1,
                                                   const V& c3, const V& s3, const V& r2) {
  m2_segment_width16(v, c1, s1, c3, s3, r2);
  m2_segment_width8(v, 0, r2);
  m2_segment_length4(v, 0);
  m2_segment_length4(v, 8);
  m2_segment_length4(v, 12);
  m2_segment_pairs(v);
}

template <class V>
[[gnu::always_inline]] inline void m2_segment_narrow(V (&v)[16], const V& r2) {
  m2_segment_width8(v, 0, r2);
  m2_segment_width8(v, 8, r2);
  m2_segment_length4(v, 0);
  m2_segment_length4(v, 8);
  m2_segment_pairs(v);
}

// The 4-bit bit reversal of r: value r of a segment lands m2_reverse4[r]
// times n/16 above the segment's first output.
inline constexpr std::int32_t m2_reverse4[16] = {0, 8, 4, 12, 2, 10, 6, 14,
                                                 1, 9, 5, 13, 3, 11, 7, 15};

// Partition p of m2_levels_scalar; count is the number listed so far.
inline void m2_level(const model2_state& st, const double (&ecb)[64], const double (&ct)[64],
                     std::int32_t p, double (&nb)[63], std::int32_t (&open)[63],
                     double (&open_t)[63], std::int32_t& count) {
  const double cbn = ecb[p] == 0.0 ? 0.0 : ct[p] / ecb[p];
  const double en = st.m2_norm[p] == 0.0 ? 0.0 : ecb[p] / st.m2_norm[p];
  const double clamped = cbn < 0.05 ? 0.05 : cbn;
  const double t = 0.5 < clamped ? 0.5 : clamped;
  if (t == 0.05) {
    nb[p] = en * st.m2_factor_tonal[p];
  } else if (t == 0.5) {
    nb[p] = en * st.m2_factor_noise[p];
  } else {
    nb[p] = en;
    open[count] = p;
    open_t[count] = t;
    ++count;
  }
}

// Butterfly j of m2_twiddle_scalar, with its four twiddles.
inline void m2_twiddle_one(double* x, std::int32_t i0, std::int32_t q, std::int32_t j, double cc1,
                           double ss1, double cc3, double ss3) {
  const std::int32_t a0 = i0 + j;
  const std::int32_t a1 = a0 + q;
  const std::int32_t a2 = a1 + q;
  const std::int32_t a3 = a2 + q;
  const std::int32_t b1 = i0 - j + q;
  const std::int32_t b2 = b1 + q;
  const std::int32_t b3 = b2 + q;
  const std::int32_t b4 = b3 + q;
  const double t1 = x[a0] - x[a2];
  const double t2 = x[b1] - x[b3];
  const double t3 = x[b2] - x[b4];
  const double t4 = x[a1] - x[a3];
  x[a0] = x[a0] + x[a2];
  x[b1] = x[b1] + x[b3];
  x[b2] = x[b2] + x[b4];
  x[a1] = x[a1] + x[a3];
  const double u = t1 + t2;
  const double v = t1 - t2;
  const double w = t3 + t4;
  const double z = t3 - t4;
  x[a2] = cc1 * u + ss1 * z;
  x[b3] = ss1 * u - cc1 * z;
  x[a3] = ss3 * w + cc3 * v;
  x[b4] = ss3 * v - cc3 * w;
}

}  // namespace mpaenc
