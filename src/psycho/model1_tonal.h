// SPDX-License-Identifier: BSD-2-Clause
// The marks that model 1's tonal step starts from: its candidates (the local
// maxima among lines 2 .. scan_last) and which of them pass the 7 dB
// neighbourhood test on the levels as they stand before the walk. The walk
// changes levels only at and around the components it finds, so a candidate
// whose neighbourhood lies above those lines sees the same levels and keeps
// its mark.
#pragma once

#include <cstdint>

#include "psycho/model1_state.h"
#include "psycho/model1_steps.h"

namespace mpaenc {

// Neighbourhood width of a tonal candidate at line k: the test compares line
// k with lines k - run .. k - 2 and k + 2 .. k + run, and a tonal component
// clears lines k - run .. k + run but itself.
inline std::int32_t m1_run_of(const model1_layout& lay, std::int32_t k) {
  if (k < 3 || k > lay.run_last) return 0;
  if (k < 63) return 2;
  if (k < 127) return 3;
  if (!lay.wide_top || k < 255) return 6;
  return 12;
}

inline constexpr std::int32_t m1_widest_run = 12;

// One bit per line of line_records: line k is bit k % 64 of word k / 64.
inline constexpr std::int32_t m1_mark_words = model1_line_count / 64;

struct m1_tonal_marks {
  std::uint64_t candidate[m1_mark_words];
  std::uint64_t passes[m1_mark_words];  // candidates only
};

// Line k (2 <= k <= scan_last) is a candidate when its level is above that of
// line k - 1 and not below that of line k + 1; a candidate passes when no
// line within its run but its direct neighbours has a level above its own
// less 7 dB (as the walk compares: a comparison with a NaN level does not
// hold). Reads the levels of lines 0 .. scan_last + m1_run_of(scan_last).
//
// The scalar form compares line by line and is the reference; the SSE2 and
// AVX2 forms take two and four lines per step, each run's neighbourhood as
// the larger of its levels, and give the same marks. The model's kernel set
// (model1_kernels.h) carries the form it runs.
void m1_tonal_marks_scalar(const line_record* lr, const model1_layout& lay, m1_tonal_marks& marks);
#if defined(__x86_64__)
void m1_tonal_marks_sse2(const line_record* lr, const model1_layout& lay, m1_tonal_marks& marks);
// Runs only on a processor with AVX2.
void m1_tonal_marks_avx2(const line_record* lr, const model1_layout& lay, m1_tonal_marks& marks);
#endif

}  // namespace mpaenc
