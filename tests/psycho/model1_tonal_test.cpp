// SPDX-License-Identifier: BSD-2-Clause
// The tonal step's marks: every kernel set's against the line-by-line
// reference, bit for bit, on seeded levels with ties, peaks of every spacing and edge values.
#include "psycho/model1_tonal.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <random>

#include "psycho/model1_kernels.h"
#include "psycho/model1_state.h"
#include "psycho/model1_steps.h"
#include "support/kernel_sets.h"

namespace mpaenc {
namespace {

TEST(Model1Tonal, EverySetMatchesTheReference) {
  const std::vector<const m1_kernel_set*> sets_all = test::stage_sets(&kernel_record::model1);
  const m1_kernel_set* const* sets = sets_all.data();
  const auto count = static_cast<std::int32_t>(sets_all.size());
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr double edge[] = {-200.0, -0.0, 0.0,
                             inf,    -inf, std::numeric_limits<double>::quiet_NaN()};
  for (const model1_layout* lay : {&model1_layer1_layout, &model1_layer2_layout}) {
    for (std::uint32_t seed = 1; seed <= 3000; ++seed) {
      SCOPED_TRACE(testing::Message() << "lines " << lay->lines << " seed " << seed);
      std::mt19937 rng(seed);
      const auto pick = [&](std::int32_t lo, std::int32_t hi) {
        return std::uniform_int_distribution<std::int32_t>(lo, hi)(rng);
      };
      line_record lr[model1_line_count] = {};
      // Few distinct levels (ties), or peaks 7 dB or so above a floor.
      const std::int32_t mode = static_cast<std::int32_t>(seed % 3);
      for (line_record& r : lr) r.level = static_cast<double>(pick(0, mode == 0 ? 3 : 12));
      if (mode != 0) {
        for (std::int32_t k = pick(0, 8); k < model1_line_count; k += pick(1, mode == 1 ? 6 : 20)) {
          lr[k].level = static_cast<double>(pick(12, 24)) + (mode == 2 ? 0.5 : 0.0);
        }
      }
      // Edge values (a NaN only in some cases: it sends the vector forms to
      // the reference).
      for (std::int32_t e = pick(0, 4); e > 0; --e) {
        lr[pick(0, model1_line_count - 1)].level = edge[pick(0, seed % 8 == 0 ? 5 : 4)];
      }
      m1_tonal_marks want;
      m1_tonal_marks_scalar(lr, *lay, want);
      for (std::int32_t s = 0; s < count; ++s) {
        SCOPED_TRACE(sets[s]->name);
        m1_tonal_marks got;
        sets[s]->tonal_marks(lr, *lay, got);
        for (std::int32_t w = 0; w < m1_mark_words; ++w) {
          ASSERT_EQ(got.candidate[w], want.candidate[w]) << "word " << w;
          ASSERT_EQ(got.passes[w], want.passes[w]) << "word " << w;
        }
      }
    }
  }
}

// Peaks where the run changes: each passes or fails on the neighbourhood of
// its own run only.
TEST(Model1Tonal, RunsChangeAtTheirLines) {
  const std::vector<const m1_kernel_set*> sets_all = test::stage_sets(&kernel_record::model1);
  const m1_kernel_set* const* sets = sets_all.data();
  const auto count = static_cast<std::int32_t>(sets_all.size());
  for (const model1_layout* lay : {&model1_layer1_layout, &model1_layer2_layout}) {
    for (const std::int32_t k : {2, 3, 62, 63, 126, 127, 249, 254, 255, 499}) {
      if (k > lay->scan_last) continue;
      const std::int32_t run = m1_run_of(*lay, k);
      for (const std::int32_t far : {run, run + 1}) {
        SCOPED_TRACE(testing::Message()
                     << "lines " << lay->lines << " peak " << k << " other " << far);
        line_record lr[model1_line_count] = {};
        lr[k].level = 20.0;
        // A line just under 7 dB below the peak, at the run's edge or past it.
        if (far >= 2 && k + far < model1_line_count) lr[k + far].level = 13.5;
        m1_tonal_marks want;
        m1_tonal_marks_scalar(lr, *lay, want);
        const bool inside = far == run && run >= 2;
        EXPECT_EQ((want.candidate[k / 64] >> (k % 64)) & 1, 1u);
        EXPECT_EQ((want.passes[k / 64] >> (k % 64)) & 1, inside ? 0u : 1u);
        for (std::int32_t s = 0; s < count; ++s) {
          m1_tonal_marks got;
          sets[s]->tonal_marks(lr, *lay, got);
          for (std::int32_t w = 0; w < m1_mark_words; ++w) {
            EXPECT_EQ(got.candidate[w], want.candidate[w]) << sets[s]->name << " word " << w;
            EXPECT_EQ(got.passes[w], want.passes[w]) << sets[s]->name << " word " << w;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace mpaenc
