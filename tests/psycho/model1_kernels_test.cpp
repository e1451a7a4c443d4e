// SPDX-License-Identifier: BSD-2-Clause
// Model 1's transform kernels: the scalar kernel against the recurrence form
// of the transform, and every kernel set against the scalar one, bit for bit.
#include "psycho/model1_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "psycho/model1.h"
#include "psycho/model1_state.h"
#include "psycho/model1_steps.h"
#include "support/kernel_sets.h"

namespace mpaenc {
namespace {

// The radix-2 transform as the butterflies run in j order with the twiddle
// recurrence advanced after each j, the energies permuted by bit reversal.
std::vector<double> recurrence_energies(const model1_state& st, std::int32_t n, std::int32_t m) {
  // The input is copied, so st stays unchanged and the kernel under test can start from the same
  // samples.
  std::vector<double> re(st.m1_fft_input, st.m1_fft_input + n);
  std::vector<double> im(static_cast<std::size_t>(n), 0.0);
  std::vector<double> energy(static_cast<std::size_t>(n), 0.0);
  for (std::int32_t l = 0; l < m; ++l) {
    // The span halves at each stage: with n = 1024 and m = 10, le runs 1024, 512 and so on down to
    // 2, which leaves the results in bit-reversed order.
    const std::int32_t le = 1 << (m - l);
    const std::int32_t le1 = le / 2;
    const double wr = std::cos(model1_pi / le1);
    const double wi = std::sin(-model1_pi / le1);
    double ur = 1.0;
    double ui = 0.0;
    for (std::int32_t j = 0; j < le1; ++j) {
      for (std::int32_t i = j; i < n; i += le) {
        const std::size_t a = static_cast<std::size_t>(i);
        const std::size_t p = static_cast<std::size_t>(i + le1);
        // Sums and differences are taken before anything is stored, because the butterfly
        // overwrites both of its inputs in place.
        const double tr = re[a] + re[p];
        const double ti = im[a] + im[p];
        const double dr = re[a] - re[p];
        const double di = im[a] - im[p];
        re[a] = tr;
        im[a] = ti;
        re[p] = dr * ur - di * ui;
        im[p] = dr * ui + di * ur;
      }
      // Both parts need the old ur and ui, so neither is stored until both are computed. The
      // rounding that builds up along this product is part of the expected bits; a fresh cos and
      // sin for each j could round differently.
      const double next_r = ur * wr - ui * wi;
      const double next_i = ui * wr + ur * wi;
      ur = next_r;
      ui = next_i;
    }
  }
  // Even positions hold the bins below n / 2, since a clear lowest bit reverses into a clear
  // highest bit. Odd positions keep 0.0, so the upper half of the permuted result is zero.
  for (std::int32_t i = 0; i < n; i += 2) {
    const std::size_t a = static_cast<std::size_t>(i);
    energy[a] = re[a] * re[a] + im[a] * im[a];
  }
  for (std::int32_t i = 0; i < n; ++i) {
    const std::int32_t r = st.m1_bitrev[i];
    // Swapping only when i < r handles each pair once; a second swap would undo the first.
    if (i < r) std::swap(energy[static_cast<std::size_t>(i)], energy[static_cast<std::size_t>(r)]);
  }
  return energy;
}

// Inputs of a case: seeded windowed noise, with some cases mixing in exact
// zeros, subnormals, the largest input the window can give and runs of one
// value.
void fill_input(model1_state& st, std::int32_t n, std::uint32_t seed) {
  // The generator restarts from the seed, so two states with the same window get identical inputs.
  // The window in m1_hann must be set up first.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::uniform_int_distribution<std::int32_t> pick(0, 9);
  for (std::int32_t i = 0; i < n; ++i) {
    double v = u(rng) * st.m1_hann[i];
    if (seed % 2 == 0) {
      switch (pick(rng)) {
        case 0:
          v = 0.0;
          break;
        case 1:
          // With n up to 1024 the product stays subnormal: at most 2^10 times 2^-1074, which is
          // 2^-1064.
          v = std::numeric_limits<double>::denorm_min() * (1 + i);
          break;
        case 2:
          v = st.m1_hann[i];
          break;
        case 3:
          v = -st.m1_hann[i];
          break;
        default:
          break;
      }
    }
    // This overrides the value chosen above: seeds 6 and 12 mix runs with the special values,
    // seeds 3 and 9 with plain noise. Positions 0 .. 31, 64 .. 95 and so on get the constant.
    if (seed % 3 == 0 && i % 64 < 32) v = 1.0 / 512.0;
    st.m1_fft_input[i] = v;
  }
}

TEST(Model1Kernels, ScalarTransformMatchesTheRecurrenceForm) {
  for (const std::int32_t layer : {1, 2}) {
    const model1_layout& lay = layer == 1 ? model1_layer1_layout : model1_layer2_layout;
    auto st = std::make_unique<model1_state>();
    test::setup_model1(*st, layer, 0);
    for (std::uint32_t seed = 1; seed <= 12; ++seed) {
      SCOPED_TRACE(testing::Message() << "layer " << layer << " seed " << seed);
      fill_input(*st, lay.fft_size, seed);
      const std::vector<double> ref = recurrence_energies(*st, lay.fft_size, lay.stages);
      m1_scalar_set.fft(*st, lay.fft_size);
      for (std::int32_t k = 0; k < lay.fft_size; ++k) {
        // Comparing bytes also tells -0.0 from 0.0, which == would not. The upper half is checked
        // too, so the kernel must leave zeros there.
        ASSERT_EQ(std::memcmp(&st->m1_energy[k], &ref[static_cast<std::size_t>(k)], 8), 0)
            << "line " << k << ": " << st->m1_energy[k] << " vs "
            << ref[static_cast<std::size_t>(k)];
      }
    }
  }
}

TEST(Model1Kernels, EverySetMatchesScalarBitForBit) {
  const std::vector<const m1_kernel_set*> sets_all = test::stage_sets(&kernel_record::model1);
  const m1_kernel_set* const* sets = sets_all.data();
  const auto count = static_cast<std::int32_t>(sets_all.size());
  ASSERT_GE(count, 1);
  // The loop below starts at index 1 and so relies on the scalar set coming first; if it is the
  // only set, no comparison runs.
  EXPECT_EQ(sets[0], &m1_scalar_set);
  EXPECT_EQ(test::chosen_kernels().model1, sets[count - 1]);
  for (const std::int32_t layer : {1, 2}) {
    const model1_layout& lay = layer == 1 ? model1_layer1_layout : model1_layer2_layout;
    auto ref = std::make_unique<model1_state>();
    auto st = std::make_unique<model1_state>();
    test::setup_model1(*ref, layer, 2);
    test::setup_model1(*st, layer, 2);
    for (std::int32_t s = 1; s < count; ++s) {
      for (std::uint32_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(testing::Message() << sets[s]->name << " layer " << layer << " seed " << seed);
        fill_input(*ref, lay.fft_size, seed);
        fill_input(*st, lay.fft_size, seed);
        // Stale values in the outputs must not survive.
        for (double& v : st->m1_energy) v = 7.0;
        for (double& v : ref->m1_energy) v = 7.0;
        m1_scalar_set.fft(*ref, lay.fft_size);
        sets[s]->fft(*st, lay.fft_size);
        for (std::int32_t k = 0; k < lay.lines; ++k) {
          ASSERT_EQ(std::memcmp(&st->m1_energy[k], &ref->m1_energy[k], 8), 0) << "line " << k;
        }
      }
    }
  }
}

}  // namespace
}  // namespace mpaenc
