// The tonal step's marks two lines per step. Each run's neighbourhood test
// compares a line's level less 7 dB with the larger of the neighbourhood's
// levels, with NaN levels taken as -inf: a comparison with either does not
// hold, so the larger one is above exactly when one of the levels is. The
// larger of 2, 4 and 8 consecutive levels is formed once for all lines.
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

// Lines and room above them for the lanes past the last line tested.
constexpr std::int32_t span = model1_line_count + 32;

// The bits of pairs of lines (two bits of pair i for lines 2i and 2i + 1)
// as words of line bits.
inline void pack_pairs(const std::uint8_t* pairs, std::uint64_t* words) {
  for (std::int32_t w = 0; w < m1_mark_words; ++w) {
    std::uint64_t bits = 0;
    for (std::int32_t i = 0; i < 32; ++i) {
      bits |= static_cast<std::uint64_t>(pairs[w * 32 + i]) << (2 * i);
    }
    words[w] = bits;
  }
}

// The lanes of lines k, k + 1 that lie within a .. b.
inline std::int32_t lanes_within(std::int32_t k, std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(k >= a && k <= b) |
         (static_cast<std::int32_t>(k + 1 >= a && k + 1 <= b) << 1);
}

}  // namespace

void m1_tonal_marks_sse2(const line_record* lr, const model1_layout& lay, m1_tonal_marks& marks) {
  const std::int32_t last = lay.scan_last;
  const std::int32_t top = last + m1_run_of(lay, last);
  assert(last >= 2 && top < model1_line_count);
  // The highest line a lane reaches, and the highest a lane's window reads.
  const std::int32_t lane_top = last + 1;
  assert(lane_top + m1_widest_run + 2 < span);

  alignas(16) double level[span];
  alignas(16) double s[span];
  alignas(16) double m2[span];
  alignas(16) double m4[span];
  alignas(16) double m8[span];
  alignas(16) double cand[span];
  constexpr double minus_inf = -std::numeric_limits<double>::infinity();
  for (std::int32_t k = 0; k <= top; ++k) level[k] = lr[k].level;
  for (std::int32_t k = top + 1; k < span; ++k) level[k] = minus_inf;
  const __m128d floor = _mm_set1_pd(minus_inf);
  for (std::int32_t k = 0; k < span; k += 2) {
    const __m128d x = _mm_load_pd(level + k);
    const __m128d is_number = _mm_cmpeq_pd(x, x);
    _mm_store_pd(s + k, _mm_or_pd(_mm_and_pd(is_number, x), _mm_andnot_pd(is_number, floor)));
  }
  // m2[k], m4[k], m8[k]: the larger of s[k .. k + 1], s[k .. k + 3] and
  // s[k .. k + 7], from the lowest line each run's window reads up.
  for (std::int32_t k = 58; k < lane_top + 12; k += 2) {
    _mm_store_pd(m2 + k, _mm_max_pd(_mm_load_pd(s + k), _mm_loadu_pd(s + k + 1)));
  }
  for (std::int32_t k = 120; k < lane_top + 10; k += 2) {
    _mm_store_pd(m4 + k, _mm_max_pd(_mm_load_pd(m2 + k), _mm_load_pd(m2 + k + 2)));
  }
  if (lay.wide_top) {
    for (std::int32_t k = 242; k < lane_top + 4; k += 2) {
      _mm_store_pd(m8 + k, _mm_max_pd(_mm_load_pd(m4 + k), _mm_load_pd(m4 + k + 4)));
    }
  }

  // Two bits per pair of lines, each pair written by one step (the pair at
  // the start of a run's lines by two).
  std::uint8_t cand_pairs[model1_line_count / 2] = {};
  std::uint8_t pass_pairs[model1_line_count / 2] = {};
  for (std::int32_t k = 2; k <= last; k += 2) {
    const __m128d x = _mm_load_pd(level + k);
    const __m128d c = _mm_and_pd(_mm_cmpgt_pd(x, _mm_loadu_pd(level + k - 1)),
                                 _mm_cmpge_pd(x, _mm_loadu_pd(level + k + 1)));
    _mm_store_pd(cand + k, c);
    cand_pairs[k / 2] = static_cast<std::uint8_t>(_mm_movemask_pd(c) & lanes_within(k, 2, last));
  }

  const __m128d seven = _mm_set1_pd(7.0);
  // Lines a .. b (those up to scan_last and run_last) all have the run that
  // window reads.
  const auto region = [&](std::int32_t a, std::int32_t b, auto window) {
    if (b > last) b = last;
    if (b > lay.run_last) b = lay.run_last;
    for (std::int32_t k = a & ~1; k <= b; k += 2) {
      const __m128d x = _mm_load_pd(level + k);
      const __m128d below = _mm_cmplt_pd(_mm_sub_pd(x, seven), window(k));
      const __m128d ok = _mm_andnot_pd(below, _mm_load_pd(cand + k));
      pass_pairs[k / 2] |= static_cast<std::uint8_t>(_mm_movemask_pd(ok) & lanes_within(k, a, b));
    }
  };
  const auto at = [](const double* v, std::int32_t k) { return _mm_loadu_pd(v + k); };
  region(3, 62, [&](std::int32_t k) { return _mm_max_pd(at(s, k - 2), at(s, k + 2)); });
  region(63, 126, [&](std::int32_t k) { return _mm_max_pd(at(m2, k - 3), at(m2, k + 2)); });
  region(127, lay.wide_top ? 254 : lay.run_last, [&](std::int32_t k) {
    return _mm_max_pd(_mm_max_pd(at(m4, k - 6), at(s, k - 2)),
                      _mm_max_pd(at(m4, k + 2), at(s, k + 6)));
  });
  if (lay.wide_top) {
    region(255, lay.run_last, [&](std::int32_t k) {
      return _mm_max_pd(_mm_max_pd(at(m8, k - 12), at(m4, k - 5)),
                        _mm_max_pd(at(m8, k + 2), at(m4, k + 9)));
    });
  }
  pack_pairs(cand_pairs, marks.candidate);
  pack_pairs(pass_pairs, marks.passes);
  // Lines without a neighbourhood pass as candidates: line 2 and those above
  // run_last.
  marks.passes[0] |= marks.candidate[0] & (std::uint64_t{1} << 2);
  for (std::int32_t k = lay.run_last + 1; k <= last; ++k) {
    marks.passes[k / 64] |= marks.candidate[k / 64] & (std::uint64_t{1} << (k % 64));
  }
}

}  // namespace mpaenc

#endif
