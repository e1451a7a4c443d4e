// SPDX-License-Identifier: BSD-2-Clause
// The kernel sets of the instance's record (engine/kernels.h) for tests that
// run one stage: the sets the set-up would choose on this processor, every
// distinct set of one stage, and the stages' set-ups with the chosen sets.
#pragma once

#include <vector>

#include "alloc/alloc_tables.h"
#include "analysis/filterbank.h"
#include "engine/kernels.h"
#include "psycho/model1.h"
#include "psycho/model2.h"

namespace mpaenc::test {

// The record mpegOutAudioInit installs on this processor.
inline kernel_record chosen_kernels() { return kernels_of(kernel_set::best); }

// Every distinct set one stage takes in the families this processor runs,
// the scalar set first, e.g. stage_sets(&kernel_record::model1).
template <class Set>
std::vector<const Set*> stage_sets(const Set* kernel_record::*stage) {
  std::vector<const Set*> sets;
  for (const kernel_set family : kernel_families) {
    if (!kernel_set_runs(family)) continue;
    const Set* s = kernels_of(family).*stage;
    bool seen = false;
    for (const Set* t : sets) seen = seen || t == s;
    if (!seen) sets.push_back(s);
  }
  return sets;
}

// The stages' set-ups with the chosen sets.
inline void setup_filterbank(filterbank_state& fb) {
  filterbank_setup(fb, *chosen_kernels().filterbank);
}
inline void setup_alloc(alloc_constants& ac, const mpeg_a_settings& settings) {
  alloc_setup(ac, settings, *chosen_kernels().quantisers);
}
inline void setup_model1(model1_state& st, std::int32_t layer, std::int32_t sample_rate_index) {
  model1_setup(st, layer, sample_rate_index, *chosen_kernels().model1, *chosen_kernels().math);
}
inline void setup_model2(model2_state& st, std::int32_t sample_rate, std::int32_t layer) {
  model2_setup(st, sample_rate, layer, *chosen_kernels().model2, *chosen_kernels().math);
}

}  // namespace mpaenc::test
