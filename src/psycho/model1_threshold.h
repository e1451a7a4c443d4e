// SPDX-License-Identifier: BSD-2-Clause
// Model 1's global masking threshold and the subbands' minima, with what the
// set-up prepares for them.
#pragma once

#include <cstdint>

#include "psycho/model1_state.h"
#include "psycho/model1_steps.h"

namespace mpaenc {

// From the table of model1_use_table (its entries' Bark values, the powers
// of the thresholds in quiet and of the floor): each entry's reach as a
// masker, the global threshold of an entry that no masker reaches, and the
// entries whose minimum each subband takes.
void model1_threshold_setup(model1_state& st);

// One analysis's global threshold: g[1 .. table_size - 1] from the maskers
// of the lists tonal and noise threaded through lr (the lines' entries are
// those of st.line_records).
struct m1_threshold_job {
  const line_record* lr;
  std::int32_t tonal;
  std::int32_t noise;
  double* g;
};

// The global thresholds of count (1 or 2) analyses, their chains sharing
// the batches of exp and log10; lowered as for model1_global_threshold.
void model1_thresholds(model1_state& st, bool lowered, const m1_threshold_job* jobs,
                       std::int32_t count);

// model1_min_thresholds of the global threshold g.
void model1_min_thresholds_of(const model1_state& st, const double* g, const model1_layout& lay,
                              std::int32_t count, double* thr);

}  // namespace mpaenc
