// SPDX-License-Identifier: BSD-2-Clause
// AVX2 quantiser kernels: four blocks of a subband's column per step, each
// lane the scalar kernel's operations on one sample. The scalar code's cases
// become clamps of its products by vector maximum and minimum, whose rules
// for NaN and signed zeros give the scalar results, so every lane converts a
// value in range and no lane branches; Layer I computes both of its cases in
// every lane and keeps the lane's own.
// Built for AVX2 by its own target attribute and chosen at set-up only on a
// processor with AVX2.
#include "alloc/quant_kernels.h"
#include "common/vector_target.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstdint>

namespace mpaenc {

namespace {

// The four samples src[blk .. blk + 3][sb].
MPAENC_AVX2 __m256d load_column4(const part_samples& src, std::int32_t blk, std::int32_t sb) {
  return _mm256_set_pd(src[blk + 3][sb], src[blk + 2][sb], src[blk + 1][sb], src[blk][sb]);
}

MPAENC_AVX2 void store_column4(part_codes& dst, std::int32_t blk, std::int32_t sb, __m128i code) {
  dst[blk][sb] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(code));
  dst[blk + 1][sb] = static_cast<std::uint32_t>(_mm_extract_epi32(code, 1));
  dst[blk + 2][sb] = static_cast<std::uint32_t>(_mm_extract_epi32(code, 2));
  dst[blk + 3][sb] = static_cast<std::uint32_t>(_mm_extract_epi32(code, 3));
}

// The four 64-bit lane masks of m as 32-bit lane masks.
MPAENC_AVX2 __m128i narrow_mask(__m256d m) {
  const __m256i picked = _mm256_permutevar8x32_epi32(_mm256_castpd_si256(m),
                                                     _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6));
  return _mm256_castsi256_si128(picked);
}

MPAENC_AVX2 __m128i select32(__m128i mask, __m128i yes, __m128i no) {
  return _mm_blendv_epi8(no, yes, mask);
}

}  // namespace

MPAENC_AVX2 void layer1_columns_avx2(const layer1_column* columns, std::int32_t count) {
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d zero = _mm256_setzero_pd();
  for (std::int32_t c = 0; c < count; ++c) {
    const layer1_column& q = columns[c];
    const std::int32_t top = std::int32_t{1} << q.n;
    const std::int32_t largest = 2 * top - 2;
    const __m256d vr = _mm256_set1_pd(q.reciprocal);
    const __m256d va = _mm256_set1_pd(q.a);
    const __m256d vb = _mm256_set1_pd(q.b);
    const __m256d scale = _mm256_set1_pd(static_cast<double>(top));
    const __m256d below_scale = _mm256_set1_pd(static_cast<double>(top - 1));
    const __m128i vtop = _mm_set1_epi32(top);
    const __m128i vlargest = _mm_set1_epi32(largest);
    for (std::int32_t blk = 0; blk < blocks; blk += 4) {
      const __m256d x = _mm256_mul_pd(load_column4(*q.src, blk, q.sb), vr);
      const __m256d d = _mm256_add_pd(_mm256_mul_pd(x, va), vb);
      const __m256d positive = _mm256_cmp_pd(d, zero, _CMP_GE_OQ);
      const __m256d vp = _mm256_mul_pd(d, scale);
      const __m256d vn = _mm256_mul_pd(_mm256_add_pd(d, one), scale);
      // Both cases as clamps, each converting in range in every lane. The
      // maximum with 0 gives its second operand, 0, for NaN and -0. Positive
      // lanes: top plus the truncation of vp clamped to top - 1, so that
      // every vp from top - 1 on gives 2 top - 1, clamped below with the rest
      // to the largest code as the scalar code's v >= scale is. The others:
      // the truncation of vn clamped to 0 .. top (vn lies below top there
      // unless d + 1 rounds to 1, which gives top in both forms).
      const __m128i code_positive = _mm_add_epi32(
          vtop, _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(vp, zero), below_scale)));
      const __m128i code_negative =
          _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(vn, zero), scale));
      const __m128i code = select32(narrow_mask(positive), code_positive, code_negative);
      store_column4(*q.dst, blk, q.sb, _mm_min_epi32(code, vlargest));
    }
  }
}

MPAENC_AVX2 void layer2_columns_avx2(const layer2_column* columns, std::int32_t count) {
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d zero = _mm256_setzero_pd();
  for (std::int32_t c = 0; c < count; ++c) {
    const layer2_column& q = columns[c];
    const __m256d vr = _mm256_set1_pd(q.reciprocal);
    const __m256d vhalf = _mm256_set1_pd(q.half);
    const __m256d last = _mm256_set1_pd(static_cast<double>(q.steps - 1));
    for (std::int32_t blk = 0; blk < blocks; blk += 4) {
      const __m256d x = _mm256_mul_pd(load_column4(*q.src, blk, q.sb), vr);
      const __m256d v = _mm256_mul_pd(_mm256_add_pd(x, one), vhalf);
      // The scalar code's cases as a clamp of v to 0 .. steps - 1: the
      // maximum gives its second operand, 0, for a NaN v and for -0, and
      // every v from steps - 1 on, steps and above included, truncates to the
      // last code. The clamped value always converts in range.
      const __m256d clamped = _mm256_min_pd(_mm256_max_pd(v, zero), last);
      store_column4(*q.dst, blk, q.sb, _mm256_cvttpd_epi32(clamped));
    }
  }
}

}  // namespace mpaenc

#endif  // defined(__x86_64__)
