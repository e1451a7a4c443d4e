// SPDX-License-Identifier: BSD-2-Clause
// Hartley transform of model 2 against the direct sum, and its swap list.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "psycho/model2.h"
#include "psycho/model2_state.h"
#include "support/hartley_transform.h"
#include "support/kernel_sets.h"

namespace mpaenc {
namespace {

// Takes the bits of value from the lowest up and pushes each into out from the right, so the
// lowest ends highest. With 10 bits, 1 becomes 512 and 3 becomes 768.
std::int32_t bit_reverse(std::int32_t value, std::int32_t bits) {
  std::int32_t out = 0;
  for (std::int32_t b = 0; b < bits; ++b) {
    out = (out << 1) | ((value >> b) & 1);
  }
  return out;
}

TEST(HartleyTransform, MatchesDirectSum) {
  auto st = std::make_unique<model2_state>();
  for (std::int32_t n : {8, 16, 64, 256, 1024}) {
    SCOPED_TRACE(n);
    hartley_setup(*st, n);
    for (std::uint32_t seed : {1u, 2u}) {
      SCOPED_TRACE(seed);
      std::mt19937 gen(seed);
      std::uniform_real_distribution<double> dist(-32768.0, 32767.0);
      std::vector<double> x(static_cast<std::size_t>(n));
      for (double& v : x) v = dist(gen);
      // The transform works in place, so x stays untouched for the direct sum.
      std::vector<double> h = x;
      test::hartley_transform(*st, *test::chosen_kernels().model2, h.data(), n);

      std::vector<double> ref(static_cast<std::size_t>(n));
      double peak = 0.0;
      for (std::int32_t k = 0; k < n; ++k) {
        double sum = 0.0;
        for (std::int32_t m = 0; m < n; ++m) {
          // Reducing k * m modulo n in integers is exact and keeps the angle below one turn. The
          // largest product, 1023 * 1023, fits 32 bits.
          const double angle = 2.0 * std::numbers::pi * ((k * m) % n) / n;
          sum += x[static_cast<std::size_t>(m)] * (std::cos(angle) + std::sin(angle));
        }
        ref[static_cast<std::size_t>(k)] = sum;
        // The tolerance scales with the largest output, since a small value may be left over from
        // large terms that cancel.
        peak = std::max(peak, std::abs(sum));
      }
      for (std::size_t k = 0; k < ref.size(); ++k) {
        ASSERT_NEAR(h[k], ref[k], 1e-9 * peak) << "k = " << k;
      }
    }
  }
}

TEST(HartleyTransform, PinnedValues) {
  auto st = std::make_unique<model2_state>();
  hartley_setup(*st, 1024);
  // A unit impulse at 0 has every value 1; a constant 1 gives 1024 at 0 only;
  // the alternating signal gives 1024 at 512 only.
  std::vector<double> impulse(1024, 0.0), constant(1024, 1.0), alternating(1024);
  impulse[0] = 1.0;
  for (std::size_t i = 0; i < 1024; ++i) alternating[i] = (i % 2 == 0) ? 1.0 : -1.0;
  test::hartley_transform(*st, *test::chosen_kernels().model2, impulse.data(), 1024);
  test::hartley_transform(*st, *test::chosen_kernels().model2, constant.data(), 1024);
  test::hartley_transform(*st, *test::chosen_kernels().model2, alternating.data(), 1024);
  for (std::size_t k = 0; k < 1024; ++k) {
    ASSERT_NEAR(impulse[k], 1.0, 1e-12) << k;
    ASSERT_NEAR(constant[k], k == 0 ? 1024.0 : 0.0, 1e-9) << k;
    ASSERT_NEAR(alternating[k], k == 512 ? 1024.0 : 0.0, 1e-9) << k;
  }
}

TEST(HartleySetup, SwapListHoldsEachBitReversedPairOnce) {
  auto st = std::make_unique<model2_state>();
  hartley_setup(*st, 1024);
  // Of the 1024 ten-bit indices, 32 read the same reversed and need no swap. The other 992 form
  // 496 pairs.
  ASSERT_EQ(st->m2_swap_count, 496);
  std::set<std::pair<std::int32_t, std::int32_t>> listed;
  for (std::int32_t p = 0; p < st->m2_swap_count; ++p) {
    const std::int32_t j = st->m2_swaps[p][0];
    const std::int32_t i = st->m2_swaps[p][1];
    EXPECT_LT(i, j);
    EXPECT_EQ(bit_reverse(i, 10), j);
    // A set would hide a repeated pair, but 496 entries that equal the 496 expected pairs leave no
    // room for one.
    listed.insert({j, i});
  }
  std::set<std::pair<std::int32_t, std::int32_t>> expected;
  for (std::int32_t i = 0; i < 1024; ++i) {
    // The strict comparison drops indices that are their own reverse and takes each pair from its
    // smaller side only.
    if (i < bit_reverse(i, 10)) expected.insert({bit_reverse(i, 10), i});
  }
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(st->m2_swaps[0][0], 512);
  EXPECT_EQ(st->m2_swaps[0][1], 1);
  EXPECT_EQ(st->m2_cos[0], 1.0);
  // Entry 128 is the cosine of an eighth of a turn. Neighbouring doubles near 0.707 lie more than
  // 1e-16 apart, so this demands the exact value.
  EXPECT_NEAR(st->m2_cos[128], std::numbers::sqrt2 / 2.0, 1e-16);
  EXPECT_NEAR(st->m2_cos[255], std::sin(std::numbers::pi / 512.0), 1e-16);
}

}  // namespace
}  // namespace mpaenc
