// SPDX-License-Identifier: BSD-2-Clause
// Slow textbook form of psychoacoustic model 2, the oracle of the model 2
// tests: spectrum by direct complex DFT sums, unpredictability from polar
// values with atan2 phases, spreading over whole rows, dB arithmetic by log10
// and pow. It reads only the partition and spreading tables of a set-up state
// (tested on their own) and the threshold in quiet.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace mpaenc {
struct model2_state;
}

namespace mpaenc::test {

class model2_reference {
 public:
  model2_reference(const model2_state& tables, std::int32_t layer);

  // Analyses 1024 consecutive samples of channel ch (the window of one pass)
  // and returns the 32 ratios in dB. Each channel keeps its own last two
  // spectra and previous thresholds.
  std::array<double, 32> analyse(std::int32_t ch, const double* window_samples);

  // Treats every line as unpredictable (c = 1), as in the first analysis.
  bool force_unpredictable = false;

 private:
  const model2_state& tables_;
  bool layer1_;
  std::vector<double> cos_;
  std::vector<double> sin_;
  std::array<std::vector<double>, 2> mag1_, phase1_, mag2_, phase2_, prev_thr_;
};

}  // namespace mpaenc::test
