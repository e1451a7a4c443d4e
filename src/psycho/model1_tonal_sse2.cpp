// SPDX-License-Identifier: BSD-2-Clause
// The tonal step's marks two lines per step. Each run's neighbourhood test
// compares a line's level less 7 dB with the larger of the neighbourhood's
// levels: without NaN levels a comparison with the larger holds exactly when
// one with some level does. Levels with a NaN among them take the reference
// form. The larger of each 4 consecutive levels is formed once; each run's
// lines are one loop that forms both marks and gathers their bits in
// registers, a word at a time.
#include "psycho/model1_state.h"
#include "psycho/model1_steps.h"
#include "psycho/model1_tonal.h"

#if defined(__x86_64__)

#include <emmintrin.h>

#include <cassert>
#include <cstdint>
#include <limits>

namespace mpaenc {

namespace {

// Lines and room below and above them for the lanes and windows past the
// lines tested (the buffers' line k is at index k + margin).
constexpr std::int32_t margin = 16;
constexpr std::int32_t span = model1_line_count + 2 * margin;

// Bits lo .. hi of a word (0 <= lo <= hi <= 63).
inline std::uint64_t bits_from_to(std::int32_t lo, std::int32_t hi) {
  return (~std::uint64_t{0} << lo) & (~std::uint64_t{0} >> (63 - hi));
}

struct pair_marks {
  std::int32_t candidate;
  std::int32_t passes;
};

// The marks of lines k, k + 1 (k even) whose run's neighbourhood has the
// larger level w.
inline pair_marks marks_of_pair(const double* level, std::int32_t k, __m128d w) {
  const __m128d x = _mm_load_pd(level + k);
  const __m128d c = _mm_and_pd(_mm_cmpgt_pd(x, _mm_loadu_pd(level + k - 1)),
                               _mm_cmpge_pd(x, _mm_loadu_pd(level + k + 1)));
  const __m128d below = _mm_cmplt_pd(_mm_sub_pd(x, _mm_set1_pd(7.0)), w);
  return {_mm_movemask_pd(c), _mm_movemask_pd(_mm_andnot_pd(below, c))};
}

// Marks lines a .. b, all of one run whose neighbourhood's larger level at
// lines k, k + 1 is window(k): word by word, each word's pairs in one loop
// and the bits of lines outside a .. b dropped once per word.
template <typename Window>
inline void mark_lines(const double* level, std::int32_t a, std::int32_t b, Window window,
                       m1_tonal_marks& marks) {
  for (std::int32_t base = a & ~63; base <= b; base += 64) {
    const std::int32_t lo = (a > base ? a : base) - base;
    const std::int32_t hi = (b < base + 63 ? b : base + 63) - base;
    std::uint64_t cand = 0;
    std::uint64_t pass = 0;
    for (std::int32_t i = lo & ~1; i <= hi; i += 2) {
      const pair_marks m = marks_of_pair(level, base + i, window(base + i));
      cand |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(m.candidate)) << i;
      pass |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(m.passes)) << i;
    }
    const std::uint64_t within = bits_from_to(lo, hi);
    marks.candidate[base / 64] |= cand & within;
    marks.passes[base / 64] |= pass & within;
  }
}

}  // namespace

void m1_tonal_marks_sse2(const line_record* lr, const model1_layout& lay, m1_tonal_marks& marks) {
  const std::int32_t last = lay.scan_last;
  const std::int32_t top = last + m1_run_of(lay, last);
  assert(last >= 2 && top < model1_line_count);

  alignas(16) double level_at[span];
  alignas(16) double m4_at[span];
  double* const level = level_at + margin;
  double* const m4 = m4_at + margin;
  constexpr double minus_inf = -std::numeric_limits<double>::infinity();
  for (std::int32_t k = -margin; k < 0; ++k) level[k] = minus_inf;
  __m128d nan = _mm_setzero_pd();
  std::int32_t k = 0;
  for (; k + 1 <= top; k += 2) {
    const __m128d x = _mm_loadh_pd(_mm_load_sd(&lr[k].level), &lr[k + 1].level);
    nan = _mm_or_pd(nan, _mm_cmpunord_pd(x, x));
    _mm_store_pd(level + k, x);
  }
  for (; k <= top; ++k) {
    const __m128d x = _mm_load_sd(&lr[k].level);
    nan = _mm_or_pd(nan, _mm_cmpunord_pd(x, x));
    _mm_store_sd(level + k, x);
  }
  if (_mm_movemask_pd(nan) != 0) {
    m1_tonal_marks_scalar(lr, lay, marks);
    return;
  }
  for (; k < model1_line_count + margin; ++k) level[k] = minus_inf;
  // m4[k]: the larger of lines k .. k + 3, from the lowest line a window
  // reads (127 - 6) to the highest (the lanes above scan_last read up to
  // scan_last + 1 + 12).
  const std::int32_t m4_end = last + 1 + m1_widest_run;
  for (std::int32_t j = 120; j <= m4_end; j += 2) {
    const __m128d lo = _mm_max_pd(_mm_load_pd(level + j), _mm_loadu_pd(level + j + 1));
    const __m128d hi = _mm_max_pd(_mm_load_pd(level + j + 2), _mm_loadu_pd(level + j + 3));
    _mm_store_pd(m4 + j, _mm_max_pd(lo, hi));
  }

  for (std::int32_t w = 0; w < m1_mark_words; ++w) {
    marks.candidate[w] = 0;
    marks.passes[w] = 0;
  }
  const auto at = [](const double* v, std::int32_t j) { return _mm_loadu_pd(v + j); };
  const auto max = [](__m128d x, __m128d y) { return _mm_max_pd(x, y); };
  const std::int32_t end = last < lay.run_last ? last : lay.run_last;
  const auto upto = [&](std::int32_t b) { return b < end ? b : end; };
  // Line 2 and lines above run_last have no neighbourhood.
  const __m128d none = _mm_set1_pd(minus_inf);
  mark_lines(
      level, 2, 2, [&](std::int32_t) { return none; }, marks);
  mark_lines(
      level, lay.run_last + 1, last, [&](std::int32_t) { return none; }, marks);
  // Runs of 2, 3, 6 and 12: lines k - run .. k - 2 and k + 2 .. k + run.
  mark_lines(
      level, 3, upto(62), [&](std::int32_t j) { return max(at(level, j - 2), at(level, j + 2)); },
      marks);
  mark_lines(
      level, 63, upto(126),
      [&](std::int32_t j) {
        return max(max(at(level, j - 3), at(level, j - 2)),
                   max(at(level, j + 2), at(level, j + 3)));
      },
      marks);
  mark_lines(
      level, 127, upto(lay.wide_top ? 254 : lay.run_last),
      [&](std::int32_t j) {
        return max(max(at(m4, j - 6), at(level, j - 2)), max(at(m4, j + 2), at(level, j + 6)));
      },
      marks);
  if (lay.wide_top) {
    mark_lines(
        level, 255, upto(lay.run_last),
        [&](std::int32_t j) {
          return max(max(max(at(m4, j - 12), at(m4, j - 8)), at(m4, j - 5)),
                     max(max(at(m4, j + 2), at(m4, j + 6)), at(m4, j + 9)));
        },
        marks);
  }
}

}  // namespace mpaenc

#endif
