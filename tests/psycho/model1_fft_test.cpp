// SPDX-License-Identifier: BSD-2-Clause
// Model 1's radix-2 transform against a direct DFT with the same π.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "psycho/model1.h"
#include "psycho/model1_state.h"
#include "psycho/model1_steps.h"
#include "support/kernel_sets.h"

namespace mpaenc {
namespace {

// |X[k]|^2 for k < N/2 by the textbook sums, angles reduced exactly.
std::vector<double> direct_energies(const double* x, std::int32_t n) {
  std::vector<double> out(static_cast<std::size_t>(n / 2));
  for (std::int32_t k = 0; k < n / 2; ++k) {
    double c = 0.0;
    double s = 0.0;
    for (std::int32_t m = 0; m < n; ++m) {
      const double angle = 2.0 * model1_pi * static_cast<double>((k * m) % n) / n;
      c += x[m] * std::cos(angle);
      s += x[m] * std::sin(angle);
    }
    out[static_cast<std::size_t>(k)] = c * c + s * s;
  }
  return out;
}

TEST(Model1Fft, MatchesDirectDft) {
  for (const std::int32_t layer : {1, 2}) {
    const model1_layout& lay = layer == 1 ? model1_layer1_layout : model1_layer2_layout;
    auto st = std::make_unique<model1_state>();
    test::setup_model1(*st, layer, 1);
    for (const std::uint32_t seed : {1u, 2u, 3u}) {
      SCOPED_TRACE(testing::Message() << "layer " << layer << " seed " << seed);
      std::mt19937 rng(seed);
      std::uniform_real_distribution<double> u(-1.0, 1.0);
      for (std::int32_t i = 0; i < lay.fft_size; ++i) st->m1_fft_input[i] = u(rng);
      // One pure tone on a line as well, to give a wide dynamic range.
      if (seed == 3) {
        for (std::int32_t i = 0; i < lay.fft_size; ++i) {
          st->m1_fft_input[i] = std::cos(2.0 * model1_pi * 37.0 * i / lay.fft_size);
        }
      }
      const std::vector<double> ref = direct_energies(st->m1_fft_input, lay.fft_size);
      model1_fft(*st, lay);
      const double peak = *std::max_element(ref.begin(), ref.end());
      for (std::int32_t k = 0; k < lay.lines; ++k) {
        const double d = ref[static_cast<std::size_t>(k)];
        // Relative to the line where it carries weight, else to the peak.
        const double scale = std::max(d, peak * 1e-6);
        ASSERT_LE(std::fabs(st->m1_energy[k] - d), 1e-9 * scale) << "line " << k;
      }
    }
  }
}

TEST(Model1Fft, ImpulseIsFlatAndSilenceIsZero) {
  auto st = std::make_unique<model1_state>();
  test::setup_model1(*st, 2, 1);
  for (double& v : st->m1_fft_input) v = 0.0;
  st->m1_fft_input[0] = 0.5;
  model1_fft(*st, model1_layer2_layout);
  for (std::int32_t k = 0; k < 512; ++k) ASSERT_NEAR(st->m1_energy[k], 0.25, 1e-14) << k;
  for (double& v : st->m1_fft_input) v = 0.0;
  model1_fft(*st, model1_layer2_layout);
  for (std::int32_t k = 0; k < 1024; ++k) ASSERT_EQ(st->m1_energy[k], 0.0) << k;
}

}  // namespace
}  // namespace mpaenc
