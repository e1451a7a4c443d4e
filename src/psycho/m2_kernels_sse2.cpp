// SPDX-License-Identifier: BSD-2-Clause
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

// Bitwise choice per lane, so each mask lane must be all ones or all zeros, as the SSE2 compares
// give. Both arms have been computed by then; the unwanted result is simply dropped.
__m128d select(__m128d mask, __m128d when_set, __m128d otherwise) {
  return _mm_or_pd(_mm_and_pd(mask, when_set), _mm_andnot_pd(mask, otherwise));
}

__m128d reversed(__m128d v) { return _mm_shuffle_pd(v, v, 1); }

}  // namespace

// Measures how far each line lies from a prediction extrapolated from its two earlier ages.
// Energies go to e and the normalised distance to c. The oldest age is read and then overwritten
// with the present line, so a second call on the same ages would see changed input.
void m2_lines_sse2(const double (&x)[1024], const m2_line_ages& ages, double (&e)[513],
                   double (&c)[513]) {
  const __m128d zero = _mm_setzero_pd();
  const __m128d one = _mm_set1_pd(1.0);
  const __m128d two = _mm_set1_pd(2.0);
  // Halving by a product: x * 0.5 and x / 2.0 are the same exact value, rounded
  // alike, for every x.
  const __m128d half = _mm_set1_pd(0.5);
  // Only the sign bit is set in -0.0, so and-not with this mask gives an absolute value.
  const __m128d sign = _mm_set1_pd(-0.0);
  // Lines 1 .. 510 in pairs; 0, 511 and 512 (two of them real) by the scalar
  // line.
  m2_line(x, ages, e, c, 0);
  // The ages' pointers held locally: the stores through them could otherwise
  // be taken to change them.
  const double* const mag_old = ages.mag_old;
  const double* const hi_old = ages.hi_old;
  const double* const lo_old = ages.lo_old;
  double* const mag_oldest = ages.mag_oldest;
  double* const hi_oldest = ages.hi_oldest;
  double* const lo_oldest = ages.lo_oldest;
  // The last pair starts at j = 509 and covers 509 and 510.
  for (std::int32_t j = 1; j < 511; j += 2) {
    const __m128d lo = _mm_loadu_pd(x + j);
    // Line j pairs x[j] with x[1024 - j], so the upper index falls as j rises. For j = 1 the load
    // takes x[1022] and x[1023], and the swap puts x[1023] in lane 0.
    const __m128d hi = reversed(_mm_loadu_pd(x + 1023 - j));
    const __m128d ej = _mm_mul_pd(_mm_add_pd(_mm_mul_pd(hi, hi), _mm_mul_pd(lo, lo)), half);
    _mm_storeu_pd(e + j, ej);
    const __m128d r = _mm_sqrt_pd(ej);

    const __m128d ro = _mm_loadu_pd(mag_old + j);
    const __m128d hi_o = _mm_loadu_pd(hi_old + j);
    const __m128d lo_o = _mm_loadu_pd(lo_old + j);
    const __m128d roo = _mm_loadu_pd(mag_oldest + j);
    const __m128d hi_oo = _mm_loadu_pd(hi_oldest + j);
    const __m128d lo_oo = _mm_loadu_pd(lo_oldest + j);
    // Linear extrapolation of the magnitude: 3 after 1 predicts 5, but 1 after 3 predicts -1, so
    // the result can be negative.
    const __m128d r_pred = _mm_sub_pd(_mm_mul_pd(two, ro), roo);

    // A zero old magnitude has no direction, so the three selects fall back to the unit direction
    // (1, 0) with length 1.
    const __m128d has_old = _mm_cmpneq_pd(ro, zero);
    __m128d cc = select(has_old, _mm_mul_pd(_mm_mul_pd(two, hi_o), lo_o), one);
    __m128d ss = select(has_old, _mm_sub_pd(_mm_mul_pd(hi_o, hi_o), _mm_mul_pd(lo_o, lo_o)), zero);
    // d is the length of the vector (cc, ss), kept apart to avoid a division here. With hi 3 and
    // lo 1, ro squared is 5, which gives cc 6, ss 8 and d 10.
    __m128d d = select(has_old, _mm_mul_pd(two, _mm_mul_pd(ro, ro)), one);

    const __m128d has_oldest = _mm_cmpneq_pd(roo, zero);
    // Turns (cc, ss) by the oldest line's angle, sharing the product t between both results. The
    // turn also scales the length by roo, which is why d is multiplied by roo below. A zero roo
    // would wipe out the vector, so those lanes keep the unturned one.
    const __m128d t = _mm_mul_pd(_mm_mul_pd(_mm_add_pd(hi_oo, lo_oo), _mm_add_pd(cc, ss)), half);
    const __m128d rotated_c = _mm_sub_pd(t, _mm_mul_pd(lo_oo, ss));
    const __m128d rotated_s = _mm_sub_pd(t, _mm_mul_pd(hi_oo, cc));
    cc = select(has_oldest, rotated_c, cc);
    ss = select(has_oldest, rotated_s, ss);
    d = select(has_oldest, _mm_mul_pd(d, roo), d);

    // Dividing by d brings (cc, ss) to unit length and the rest scales it to twice the predicted
    // magnitude. The present line as (hi + lo, hi - lo) has length 2r, so a and b compare vectors
    // on the same scale.
    const __m128d k = _mm_div_pd(_mm_mul_pd(two, r_pred), d);
    const __m128d a = _mm_sub_pd(_mm_mul_pd(cc, k), _mm_add_pd(hi, lo));
    const __m128d b = _mm_sub_pd(_mm_mul_pd(ss, k), _mm_sub_pd(hi, lo));
    // The absolute value matters because r_pred can be negative. With it, the distance cannot
    // exceed twice this sum, so c stays within 0 to 1 apart from rounding.
    const __m128d denominator = _mm_add_pd(r, _mm_andnot_pd(sign, r_pred));
    const __m128d cj = _mm_div_pd(_mm_sqrt_pd(_mm_add_pd(_mm_mul_pd(a, a), _mm_mul_pd(b, b))),
                                  _mm_mul_pd(two, denominator));
    // A zero denominator makes the quotient 0/0, a NaN; the mask turns that lane into 0.0.
    _mm_storeu_pd(c + j, _mm_andnot_pd(_mm_cmpeq_pd(denominator, zero), cj));

    _mm_storeu_pd(mag_oldest + j, r);
    _mm_storeu_pd(hi_oldest + j, hi);
    _mm_storeu_pd(lo_oldest + j, lo);
  }
  m2_line(x, ages, e, c, 511);
  m2_line(x, ages, e, c, 512);
}

namespace {

// Butterflies j and j + 1 of m2_twiddle_scalar; with Last, j + 1 is h and its
// lane does the butterfly scaled by the square root of 2 instead: its values
// sit in lane 1 of both the a and the b side, which then agree.
template <bool Last>
inline void twiddle_pair(double* x, std::int32_t i0, std::int32_t q, std::int32_t j,
                         const double* cc1, const double* ss1, const double* cc3,
                         const double* ss3) {
  // The a side climbs with j while the b side descends from i0 + q. With q = 8 and j = 3, a0
  // covers i0 + 3 and i0 + 4, and b1 covers i0 + 5 and i0 + 4. They meet in lane 1 because the
  // last pair needs q = 2h.
  double* const a0 = x + i0 + j;
  double* const a1 = a0 + q;
  double* const a2 = a1 + q;
  double* const a3 = a2 + q;
  // Butterfly j + 1 reads the value below butterfly j's on the b side.
  double* const b1 = x + i0 - j + q - 1;
  double* const b2 = b1 + q;
  double* const b3 = b2 + q;
  double* const b4 = b3 + q;
  // All eight loads come before the first store, since in the last pair the two sides overlap and
  // a store would change a value still to be read.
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
  // Where the sides overlap in the last pair, both stores write the same sum to the shared
  // element, so their order does not matter.
  _mm_storeu_pd(a0, _mm_add_pd(xa0, xa2));
  _mm_storeu_pd(b1, reversed(_mm_add_pd(xb1, xb3)));
  _mm_storeu_pd(b2, reversed(_mm_add_pd(xb2, xb4)));
  _mm_storeu_pd(a1, _mm_add_pd(xa1, xa3));
  const __m128d u = _mm_add_pd(t1, t2);
  const __m128d v = _mm_sub_pd(t1, t2);
  const __m128d w = _mm_add_pd(t3, t4);
  const __m128d z = _mm_sub_pd(t3, t4);
  // Twiddle j + 1 is not read for the last pair.
  const __m128d c1 = Last ? _mm_load_sd(cc1 + j) : _mm_loadu_pd(cc1 + j);
  // The single load reads one double and zeroes lane 1, so nothing past twiddle j is touched; the
  // last-pair branch below replaces that lane's results.
  const __m128d s1 = Last ? _mm_load_sd(ss1 + j) : _mm_loadu_pd(ss1 + j);
  const __m128d c3 = Last ? _mm_load_sd(cc3 + j) : _mm_loadu_pd(cc3 + j);
  const __m128d s3 = Last ? _mm_load_sd(ss3 + j) : _mm_loadu_pd(ss3 + j);
  __m128d y2 = _mm_add_pd(_mm_mul_pd(c1, u), _mm_mul_pd(s1, z));
  __m128d y3 = _mm_sub_pd(_mm_mul_pd(s1, u), _mm_mul_pd(c1, z));
  __m128d y4 = _mm_add_pd(_mm_mul_pd(s3, w), _mm_mul_pd(c3, v));
  __m128d y5 = _mm_sub_pd(_mm_mul_pd(s3, v), _mm_mul_pd(c3, w));
  if (Last) {
    const __m128d r2 = _mm_set1_pd(m2_root_two);
    // In lane 1 t1 equals t2 and t3 equals t4. y2 and y3 share an element there, as do y4 and y5,
    // so each of these pairs must take the same value.
    const __m128d c = _mm_mul_pd(r2, t1);
    const __m128d d = _mm_mul_pd(r2, t4);
    // _mm_move_sd(p, q) is q's lane 0 with p's lane 1.
    y2 = _mm_move_sd(c, y2);
    y3 = _mm_move_sd(c, y3);
    y4 = _mm_move_sd(d, y4);
    y5 = _mm_move_sd(d, y5);
  }
  _mm_storeu_pd(a2, y2);
  _mm_storeu_pd(b3, reversed(y3));
  _mm_storeu_pd(a3, y4);
  _mm_storeu_pd(b4, reversed(y5));
}

}  // namespace

namespace {

// Runs butterflies 1 to h of one block. h must be 1 or even, as pairs start at 1 and the last must
// end on h: h = 4 gives the pair 1, 2 and then the last pair 3, 4.
inline void twiddle_block(double* x, std::int32_t i0, std::int32_t q, std::int32_t h,
                          const double* cc1, const double* ss1, const double* cc3,
                          const double* ss3) {
  if (h == 1) {
    m2_root_two_butterfly(x, i0 + 1, q);
    return;
  }
  std::int32_t j = 1;
  for (; j + 1 < h; j += 2) {
    twiddle_pair<false>(x, i0, q, j, cc1, ss1, cc3, ss3);
  }
  twiddle_pair<true>(x, i0, q, j, cc1, ss1, cc3, ss3);
}

}  // namespace

void m2_twiddle_sse2(double* x, std::int32_t i0, std::int32_t q, std::int32_t h, const double* cc1,
                     const double* ss1, const double* cc3, const double* ss3) {
  twiddle_block(x, i0, q, h, cc1, ss1, cc3, ss3);
}

void m2_stages_sse2(const model2_state& st, double* x, std::int32_t n_total) {
  m2_stages_with(st, x, n_total, n_total, 32,
                 [](double* y, std::int32_t i0, std::int32_t q, std::int32_t h, const double* cc1,
                    const double* ss1, const double* cc3,
                    const double* ss3) { twiddle_block(y, i0, q, h, cc1, ss1, cc3, ss3); });
}

// Finishes the transform from x into out, two 16-value segments at a time, one per lane. Below 32
// values there is no full pair of segments, so the scalar version takes over.
void m2_tail_sse2(const model2_state& st, double* x, double* out, std::int32_t n) {
  if (n < 32) {
    m2_tail_scalar(st, x, out, n);
    return;
  }
  const std::int32_t offset = n / 4 - 4 + 1;
  const __m128d c1 = _mm_set1_pd(st.m2_stage_twiddle[0][offset]);
  const __m128d s1 = _mm_set1_pd(st.m2_stage_twiddle[1][offset]);
  const __m128d c3 = _mm_set1_pd(st.m2_stage_twiddle[2][offset]);
  const __m128d s3 = _mm_set1_pd(st.m2_stage_twiddle[3][offset]);
  const __m128d r2 = _mm_set1_pd(m2_root_two);
  const std::int32_t stride = n / 16;
  for (std::int32_t g = 0; g < n / 32; ++g) {
    // Lane k holds the segment listed 2g + k.
    const double* const p0 = x + st.m2_seg_start[2 * g];
    const double* const p1 = x + st.m2_seg_start[2 * g + 1];
    __m128d v[16];
    for (std::int32_t i = 0; i < 16; i += 2) {
      const __m128d a = _mm_loadu_pd(p0 + i);
      const __m128d b = _mm_loadu_pd(p1 + i);
      // Transposes the two segments: v[i] holds p0[i] in lane 0 and p1[i] in lane 1.
      v[i] = _mm_unpacklo_pd(a, b);
      v[i + 1] = _mm_unpackhi_pd(a, b);
    }
    // Bit k of the mask picks the wide form for lane k, so 3 means both lanes and 0 neither.
    const std::int32_t mask = st.m2_seg_mask2[g];
    if (mask == 3) {
      m2_segment_wide(v, c1, s1, c3, s3, r2);
    } else if (mask == 0) {
      m2_segment_narrow(v, r2);
    } else {
      // The pair mixes both forms. Each kernel works in place on both lanes, so the narrow one
      // needs its own copy of the input.
      __m128d w[16];
      for (std::int32_t i = 0; i < 16; ++i) {
        w[i] = v[i];
      }
      m2_segment_wide(v, c1, s1, c3, s3, r2);
      m2_segment_narrow(w, r2);
      // _mm_set_epi64x takes the high lane first, so (0, -1) selects lane 0.
      const __m128d wide = mask == 1 ? _mm_castsi128_pd(_mm_set_epi64x(0, -1))
                                     : _mm_castsi128_pd(_mm_set_epi64x(-1, 0));
      for (std::int32_t i = 0; i < 16; ++i) {
        v[i] = select(wide, v[i], w[i]);
      }
    }
    for (std::int32_t r = 0; r < 16; ++r) {
      // Result r of segment s lands at m2_reverse4[r] * stride + s. With n = 1024 the stride is
      // 64, one slot per segment, so both lanes go to neighbouring places.
      _mm_storeu_pd(out + m2_reverse4[r] * stride + 2 * g, v[r]);
    }
  }
}

void m2_spread_sse2(const model2_state& st, const double (&eb)[63], const double (&cw)[63],
                    double (&ecb)[64], double (&ct)[64]) {
  // Each step forms outputs 2g and 2g + 1 together over one shared range of k. The 32 steps write
  // all 64 entries, one more than the inputs have; an empty range stores zeros.
  for (std::int32_t g = 0; g < 32; ++g) {
    __m128d e_sum = _mm_setzero_pd();
    __m128d c_sum = _mm_setzero_pd();
    for (std::int32_t k = st.m2_pair_first[g]; k < st.m2_pair_end[g]; ++k) {
      const __m128d weight = _mm_loadu_pd(st.m2_spread_row(k) + 2 * g);
      e_sum = _mm_add_pd(e_sum, _mm_mul_pd(weight, _mm_set1_pd(eb[k])));
      c_sum = _mm_add_pd(c_sum, _mm_mul_pd(weight, _mm_set1_pd(cw[k])));
    }
    _mm_storeu_pd(ecb + 2 * g, e_sum);
    _mm_storeu_pd(ct + 2 * g, c_sum);
  }
}

void m2_window_sse2(const double (&w)[1024], const std::int16_t* history, double (&x)[1024]) {
  // Every 16-bit value converts to a double exactly; the sign comes from an
  // arithmetic shift of each value held in the top half of a 32-bit lane.
  for (std::int32_t i = 0; i < 1024; i += 4) {
    const __m128i h = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(history + i));
    // Doubling each value puts it in the top half of its lane, and the shift brings it down with
    // its sign: -2 is 0xfffe, becomes 0xfffefffe and ends as -2.
    const __m128i wide = _mm_srai_epi32(_mm_unpacklo_epi16(h, h), 16);
    const __m128d lo = _mm_cvtepi32_pd(wide);
    // The conversion reads only the two low lanes, so the upper two are copied down first.
    const __m128d hi = _mm_cvtepi32_pd(_mm_shuffle_epi32(wide, 0xee));
    _mm_storeu_pd(x + i, _mm_mul_pd(_mm_loadu_pd(w + i), lo));
    _mm_storeu_pd(x + i + 2, _mm_mul_pd(_mm_loadu_pd(w + i + 2), hi));
  }
}

// The stages work in place on the windowed copy, and the tail then reads that copy and writes out,
// so the three calls must keep this order.
void m2_transform_sse2(const model2_state& st, const double (&w)[1024], const std::int16_t* history,
                       double (&out)[1024]) {
  alignas(16) double x[1024];
  m2_window_sse2(w, history, x);
  m2_stages_sse2(st, x, 1024);
  m2_tail_sse2(st, x, out, 1024);
}

void m2_part_sums_sse2(const model2_state& st, const double (&e)[513], const double (&c)[513],
                       double (&eb)[63], double (&cw)[63]) {
  // e[j] and e[j] c[j] side by side, then both sums of a partition in the
  // two lanes of one vector.
  alignas(16) double pair[2 * 513 + 2];
  for (std::int32_t j = 0; j < 512; j += 2) {
    const __m128d ej = _mm_loadu_pd(e + j);
    const __m128d product = _mm_mul_pd(ej, _mm_loadu_pd(c + j));
    _mm_store_pd(pair + 2 * j, _mm_unpacklo_pd(ej, product));
    _mm_store_pd(pair + 2 * j + 2, _mm_unpackhi_pd(ej, product));
  }
  pair[1024] = e[512];
  pair[1025] = e[512] * c[512];
  std::int32_t p = 0;
  for (; p < st.m2_part_count; ++p) {
    __m128d sum = _mm_setzero_pd();
    const std::int32_t end = st.m2_part_start[p + 1];
    std::int32_t j = st.m2_part_start[p];
    // Four lines per step, still one after another.
    for (; j + 4 <= end; j += 4) {
      // One running sum is kept instead of several partial ones, because floating-point addition
      // in another order could round differently.
      sum = _mm_add_pd(sum, _mm_load_pd(pair + 2 * j));
      sum = _mm_add_pd(sum, _mm_load_pd(pair + 2 * j + 2));
      sum = _mm_add_pd(sum, _mm_load_pd(pair + 2 * j + 4));
      sum = _mm_add_pd(sum, _mm_load_pd(pair + 2 * j + 6));
    }
    for (; j < end; ++j) {
      sum = _mm_add_pd(sum, _mm_load_pd(pair + 2 * j));
    }
    _mm_storel_pd(eb + p, sum);
    _mm_storeh_pd(cw + p, sum);
  }
  // Entries past the last partition are cleared so that no value from an earlier call remains in
  // them.
  for (; p < 63; ++p) {
    eb[p] = 0.0;
    cw[p] = 0.0;
  }
}

}  // namespace mpaenc

#endif
