// SPDX-License-Identifier: BSD-2-Clause
// The tonal step's marks, line by line: the reference form.
#include "psycho/model1_tonal.h"

#include <cassert>
#include <cstdint>

#include "psycho/model1_state.h"
#include "psycho/model1_steps.h"

namespace mpaenc {

void m1_tonal_marks_scalar(const line_record* lr, const model1_layout& lay, m1_tonal_marks& marks) {
  assert(lay.scan_last + m1_run_of(lay, lay.scan_last) < model1_line_count);
  for (std::int32_t w = 0; w < m1_mark_words; ++w) {
    marks.candidate[w] = 0;
    marks.passes[w] = 0;
  }
  for (std::int32_t k = 2; k <= lay.scan_last; ++k) {
    const double x = lr[k].level;
    // On levels 5, 9, 9, 4 the first 9 alone is a candidate; the negated test also skips NaN.
    if (!(x > lr[k - 1].level && x >= lr[k + 1].level)) continue;
    const std::uint64_t bit = std::uint64_t{1} << (k % 64);
    marks.candidate[k / 64] |= bit;
    const std::int32_t run = m1_run_of(lay, k);
    bool passes = true;
    // Starting at 2 leaves out the direct neighbours: k = 100, run 3, reads 97, 98, 102 and 103.
    // With run 0 the candidate passes untested.
    for (std::int32_t j = 2; j <= run; ++j) {
      if (x - 7.0 < lr[k - j].level || x - 7.0 < lr[k + j].level) passes = false;
    }
    if (passes) marks.passes[k / 64] |= bit;
  }
}

}  // namespace mpaenc
