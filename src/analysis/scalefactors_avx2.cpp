// SPDX-License-Identifier: BSD-2-Clause
// AVX2 scale-factor indices, four subbands per step. The largest magnitude of
// each subband by vector maximum, which keeps the running maximum unless the
// new magnitude is greater, as the scalar search does (a NaN never replaces
// it). The index is then a count: the entries at or above a magnitude m are
// a prefix of the falling table, and the index is their number less one (0
// when there are none, as for m > 2.0 or NaN), the same index as either
// search. The exponent of m places it within a few entries: with E its
// binary exponent, the entries below 3(-E) - 1 all lie above 2^(E + 1) > m
// and those from 3(-E) + 7 on below 2^E <= m (the table's entries are
// 2^(1 - k/3) within far less than one step), so the count is the start of
// an eight-entry window, clamped to 0 .. 56, plus the entries of the window
// at or above m. Built for AVX2 by its own target attribute (the compiler may
// count the bits with popcnt) and chosen at set-up only on a processor with
// AVX2 and POPCNT.
#include "analysis/scalefactors.h"
#include "common/vector_target.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstdint>

#include "common/tables.h"

namespace mpaenc {

MPAENC_AVX2 void sf_part_indices_avx2(const double (*part)[32], std::uint32_t* index,
                                      std::int32_t count) {
  const __m256d magnitude_bits = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffff));
  const __m256i lane = _mm256_setr_epi64x(0, 1, 2, 3);
  const __m256i low_halves = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
  for (std::int32_t sb = 0; sb < count; sb += 4) {
    // Lanes at or past count read as zeros and are not stored.
    const __m256i used = _mm256_cmpgt_epi64(_mm256_set1_epi64x(count - sb), lane);
    __m256d m = _mm256_setzero_pd();
    for (std::int32_t blk = 0; blk < 12; ++blk) {
      const __m256d a = _mm256_and_pd(_mm256_maskload_pd(&part[blk][sb], used), magnitude_bits);
      // a where a > m, else m: the scalar "if (a > m) m = a".
      m = _mm256_max_pd(a, m);
    }
    // Window starts 3 (1023 - b) - 1 from the biased exponents b (the sign
    // bits are clear), clamped to 0 .. 56 so that the window stays in the
    // table; zeros and subnormals start at 56, infinities and NaN at 0.
    const __m128i biased = _mm256_castsi256_si128(
        _mm256_permutevar8x32_epi32(_mm256_srli_epi64(_mm256_castpd_si256(m), 52), low_halves));
    const __m128i start =
        _mm_sub_epi32(_mm_set1_epi32(3068), _mm_add_epi32(biased, _mm_add_epi32(biased, biased)));
    alignas(16) std::int32_t window[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(window),
                    _mm_min_epi32(_mm_max_epi32(start, _mm_setzero_si128()), _mm_set1_epi32(56)));
    alignas(32) double magnitude[4];
    _mm256_store_pd(magnitude, m);
    const std::int32_t lanes = count - sb < 4 ? count - sb : 4;
    for (std::int32_t i = 0; i < lanes; ++i) {
      const double* const entries = scalefactor_table + window[i];
      const __m256d mi = _mm256_broadcast_sd(&magnitude[i]);
      const std::int32_t first =
          _mm256_movemask_pd(_mm256_cmp_pd(mi, _mm256_loadu_pd(entries), _CMP_LE_OQ));
      const std::int32_t second =
          _mm256_movemask_pd(_mm256_cmp_pd(mi, _mm256_loadu_pd(entries + 4), _CMP_LE_OQ));
      const std::int32_t at_or_above =
          window[i] + __builtin_popcount(static_cast<std::uint32_t>(first | (second << 4)));
      index[sb + i] = static_cast<std::uint32_t>(at_or_above > 0 ? at_or_above - 1 : 0);
    }
  }
}

}  // namespace mpaenc

#endif
