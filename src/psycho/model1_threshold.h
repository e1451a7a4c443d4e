// Model 1's global masking threshold and the subbands' minima, with what the
// set-up prepares for them.
#pragma once

#include <cstdint>

#include "psycho/model1_state.h"

namespace mpaenc {

// From the table of model1_use_table (its entries' Bark values, the powers
// of the thresholds in quiet and of the floor): each entry's reach as a
// masker, the global threshold of an entry that no masker reaches, and the
// entries whose minimum each subband takes.
void model1_threshold_setup(model1_state& st);

// global_threshold[1 .. table_size - 1] from the maskers of the lists tonal
// and noise threaded through lr (the lines' entries are those of
// st.line_records); lowered as for model1_global_threshold.
void model1_threshold_of(model1_state& st, bool lowered, const line_record* lr, std::int32_t tonal,
                         std::int32_t noise);

}  // namespace mpaenc
