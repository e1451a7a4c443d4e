// SPDX-License-Identifier: BSD-2-Clause
// The tonal step's marks four lines per step, as the SSE2 form forms them:
// each run's neighbourhood test against the larger of the neighbourhood's
// levels (levels with a NaN among them take the reference form), the larger
// of each 4 consecutive levels formed once, and each run's lines one loop
// per word of marks, eight lines per step. Built for AVX2 by its own target
// attribute and chosen at set-up only on a processor that has AVX2.
#include "common/vector_target.h"
#include "psycho/model1_state.h"
#include "psycho/model1_steps.h"
#include "psycho/model1_tonal.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <cassert>
#include <cstdint>
#include <limits>

namespace mpaenc {

namespace {

// Lines and room below and above them for the lanes and windows past the
// lines tested (the buffers' line k is at index k + margin).
constexpr std::int32_t margin = 32;
constexpr std::int32_t span = model1_line_count + 2 * margin;

// Bits lo .. hi of a word (0 <= lo <= hi <= 63).
inline std::uint64_t bits_from_to(std::int32_t lo, std::int32_t hi) {
  return (~std::uint64_t{0} << lo) & (~std::uint64_t{0} >> (63 - hi));
}

struct quad_marks {
  std::uint32_t candidate;
  std::uint32_t passes;
};

// The marks of lines k .. k + 3 (k a multiple of 4) whose run's
// neighbourhood has the larger level w.
MPAENC_AVX2 inline quad_marks marks_of_quad(const double* level, std::int32_t k, __m256d w) {
  const __m256d x = _mm256_load_pd(level + k);
  const __m256d c = _mm256_and_pd(_mm256_cmp_pd(x, _mm256_loadu_pd(level + k - 1), _CMP_GT_OQ),
                                  _mm256_cmp_pd(x, _mm256_loadu_pd(level + k + 1), _CMP_GE_OQ));
  const __m256d below = _mm256_cmp_pd(_mm256_sub_pd(x, _mm256_set1_pd(7.0)), w, _CMP_LT_OQ);
  return {static_cast<std::uint32_t>(_mm256_movemask_pd(c)),
          static_cast<std::uint32_t>(_mm256_movemask_pd(_mm256_andnot_pd(below, c)))};
}

// Marks lines a .. b, all of one run whose neighbourhood's larger level at
// lines k .. k + 3 is window(k): word by word, eight lines per step, and the
// bits of lines outside a .. b dropped once per word.
template <typename Window>
MPAENC_AVX2 inline void mark_lines(const double* level, std::int32_t a, std::int32_t b,
                                   Window window, m1_tonal_marks& marks) {
  for (std::int32_t base = a & ~63; base <= b; base += 64) {
    const std::int32_t lo = (a > base ? a : base) - base;
    const std::int32_t hi = (b < base + 63 ? b : base + 63) - base;
    std::uint64_t cand = 0;
    std::uint64_t pass = 0;
    for (std::int32_t i = lo & ~7; i <= hi; i += 8) {
      const quad_marks m0 = marks_of_quad(level, base + i, window(base + i));
      const quad_marks m1 = marks_of_quad(level, base + i + 4, window(base + i + 4));
      cand |= static_cast<std::uint64_t>(m0.candidate | m1.candidate << 4) << i;
      pass |= static_cast<std::uint64_t>(m0.passes | m1.passes << 4) << i;
    }
    const std::uint64_t within = bits_from_to(lo, hi);
    marks.candidate[base / 64] |= cand & within;
    marks.passes[base / 64] |= pass & within;
  }
}

MPAENC_AVX2 inline __m256d at(const double* v, std::int32_t j) { return _mm256_loadu_pd(v + j); }
MPAENC_AVX2 inline __m256d max(__m256d x, __m256d y) { return _mm256_max_pd(x, y); }

}  // namespace

MPAENC_AVX2 void m1_tonal_marks_avx2(const line_record* lr, const model1_layout& lay,
                                     m1_tonal_marks& marks) {
  const std::int32_t last = lay.scan_last;
  const std::int32_t top = last + m1_run_of(lay, last);
  assert(last >= 2 && top < model1_line_count);
  // Lanes reach up to the end of the last step's eight lines, and their
  // windows 12 lines further.
  assert(last + 7 + m1_widest_run + 8 < model1_line_count + margin);

  alignas(32) double level_at[span];
  alignas(32) double m4_at[span];
  double* const level = level_at + margin;
  double* const m4 = m4_at + margin;
  constexpr double minus_inf = -std::numeric_limits<double>::infinity();
  for (std::int32_t k = -margin; k < 0; ++k) level[k] = minus_inf;
  __m256d nan = _mm256_setzero_pd();
  std::int32_t k = 0;
  for (; k + 3 <= top; k += 4) {
    const __m256d x = _mm256_set_pd(lr[k + 3].level, lr[k + 2].level, lr[k + 1].level, lr[k].level);
    nan = _mm256_or_pd(nan, _mm256_cmp_pd(x, x, _CMP_UNORD_Q));
    _mm256_store_pd(level + k, x);
  }
  bool any_nan = _mm256_movemask_pd(nan) != 0;
  for (; k <= top; ++k) {
    level[k] = lr[k].level;
    any_nan = any_nan || level[k] != level[k];
  }
  if (any_nan) {
    m1_tonal_marks_scalar(lr, lay, marks);
    return;
  }
  for (; k < model1_line_count + margin; ++k) level[k] = minus_inf;
  // m4[j]: the larger of lines j .. j + 3, from the lowest line a window
  // reads (120 - 6, rounded down) to the highest.
  const std::int32_t m4_end = last + 7 + m1_widest_run;
  for (std::int32_t j = 112; j <= m4_end; j += 4) {
    const __m256d lo = max(_mm256_load_pd(level + j), at(level, j + 1));
    const __m256d hi = max(at(level, j + 2), at(level, j + 3));
    _mm256_store_pd(m4 + j, max(lo, hi));
  }

  for (std::int32_t w = 0; w < m1_mark_words; ++w) {
    marks.candidate[w] = 0;
    marks.passes[w] = 0;
  }
  const std::int32_t end = last < lay.run_last ? last : lay.run_last;
  const auto upto = [&](std::int32_t b) { return b < end ? b : end; };
  // Line 2 and lines above run_last have no neighbourhood.
  const __m256d none = _mm256_set1_pd(minus_inf);
  const auto no_window = [&](std::int32_t) MPAENC_AVX2 { return none; };
  mark_lines(level, 2, 2, no_window, marks);
  mark_lines(level, lay.run_last + 1, last, no_window, marks);
  // Runs of 2, 3, 6 and 12: lines k - run .. k - 2 and k + 2 .. k + run.
  mark_lines(
      level, 3, upto(62),
      [&](std::int32_t j) MPAENC_AVX2 { return max(at(level, j - 2), at(level, j + 2)); }, marks);
  mark_lines(
      level, 63, upto(126),
      [&](std::int32_t j) MPAENC_AVX2 {
        return max(max(at(level, j - 3), at(level, j - 2)),
                   max(at(level, j + 2), at(level, j + 3)));
      },
      marks);
  mark_lines(
      level, 127, upto(lay.wide_top ? 254 : lay.run_last),
      [&](std::int32_t j) MPAENC_AVX2 {
        return max(max(at(m4, j - 6), at(level, j - 2)), max(at(m4, j + 2), at(level, j + 6)));
      },
      marks);
  if (lay.wide_top) {
    mark_lines(
        level, 255, upto(lay.run_last),
        [&](std::int32_t j) MPAENC_AVX2 {
          return max(max(max(at(m4, j - 12), at(m4, j - 8)), at(m4, j - 5)),
                     max(max(at(m4, j + 2), at(m4, j + 6)), at(m4, j + 9)));
        },
        marks);
  }
}

}  // namespace mpaenc

#endif
