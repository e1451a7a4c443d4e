// SPDX-License-Identifier: BSD-2-Clause
// Set-up of model 2: per-line Bark, partitions, spreading, window, state,
// and the threshold-in-quiet tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <vector>

#include "psycho/m2_tables.h"
#include "psycho/model2.h"
#include "psycho/model2_state.h"
#include "support/kernel_sets.h"

namespace mpaenc {
namespace {

// Checks what the set-up of model 2 writes into a model2_state and, separately, the constant
// threshold-in-quiet tables. Three of the set-up tests take a fresh state from set_up, which calls
// hartley_setup before the model's own set-up; the layer test dirties a state first, then makes
// the same two calls in the same order. Expected values are either fixed numbers or recomputed
// from other fields of the same state, so partitions, Bark values, spreading rows and norms are
// also held against each other. The quiet tables need no state and are read by rate index.
std::unique_ptr<model2_state> set_up(std::int32_t rate, std::int32_t layer) {
  auto st = std::make_unique<model2_state>();
  hartley_setup(*st, 1024);
  test::setup_model2(*st, rate, layer);
  return st;
}

TEST(Model2Setup, PartitionsPerRate) {
  struct row {
    std::int32_t rate;
    std::int32_t rate_index;
    std::int32_t count;
    std::int32_t first_sizes[6];
  };
  // Lines lie 0.3125 Bark apart at the bottom at 32 kHz (two per partition)
  // and 0.46875 or 0.43 apart at 48 and 44.1 kHz (one each).
  const row rows[] = {{32000, 0, 59, {2, 2, 2, 2, 2, 2}},
                      {44100, 1, 63, {1, 1, 1, 1, 1, 1}},
                      {48000, 2, 63, {1, 1, 1, 1, 1, 1}}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.rate);
    const auto st = set_up(r.rate, 2);
    EXPECT_EQ(st->m2_rate_index, r.rate_index);
    EXPECT_EQ(st->m2_part_count, r.count);
    for (std::int32_t p = 0; p < 6; ++p) EXPECT_EQ(st->m2_part_lines[p], r.first_sizes[p]) << p;

    // Lines fill the partitions in order, each partition at most 0.33 Bark
    // wide, and slots above the last hold nothing.
    std::int32_t total = 0;
    EXPECT_EQ(st->m2_partition[0], 0);
    EXPECT_EQ(st->m2_partition[512], r.count - 1);
    // Steps of 0 or 1 between the two fixed ends mean that no partition number is skipped and none
    // comes back later.
    for (std::int32_t j = 1; j < 513; ++j) {
      const std::int32_t step = st->m2_partition[j] - st->m2_partition[j - 1];
      ASSERT_TRUE(step == 0 || step == 1) << j;
    }
    for (std::int32_t p = 0; p < 63; ++p) {
      total += st->m2_part_lines[p];
      if (p >= r.count) {
        EXPECT_EQ(st->m2_part_lines[p], 0);
        EXPECT_EQ(st->m2_part_bark[p], 0.0);
      } else {
        EXPECT_GT(st->m2_part_lines[p], 0);
      }
    }
    EXPECT_EQ(total, 513);
    for (std::int32_t j = 1; j < 513; ++j) {
      if (st->m2_partition[j] != st->m2_partition[j - 1]) continue;
      std::int32_t start = j - 1;
      while (start > 0 && st->m2_partition[start - 1] == st->m2_partition[j]) --start;
      EXPECT_LE(st->m2_line_bark[j] - st->m2_line_bark[start], 0.33) << j;
    }
  }
}

TEST(Model2Setup, LineBark) {
  struct row {
    std::int32_t rate;
    std::int32_t line;
    double bark;
  };
  const row rows[] = {
      {48000, 0, 0.0},
      {48000, 2, 0.9375},                    // 93.75 Hz
      {48000, 512, 24.0 + 8500.0 / 9500.0},  // 24 kHz: 24.8947
      {44100, 512, 24.0 + 6550.0 / 9500.0},  // 22.05 kHz
      {32000, 16, 4.0 + 100.0 / 110.0},      // 500 Hz
      {32000, 64, 13.0},                     // 2000 Hz, a band edge
      {32000, 512, 24.0 + 500.0 / 9500.0},   // 16 kHz
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.rate);
    SCOPED_TRACE(r.line);
    const auto st = set_up(r.rate, 1);
    EXPECT_NEAR(st->m2_line_bark[r.line], r.bark, 1e-12);
  }
  EXPECT_NEAR(set_up(48000, 2)->m2_line_bark[512], 24.8947, 5e-5);
}

TEST(Model2Setup, SpreadingRunsCoverTheRows) {
  for (std::int32_t rate : {32000, 44100, 48000}) {
    SCOPED_TRACE(rate);
    const auto st = set_up(rate, 2);
    for (std::int32_t p = 0; p < 63; ++p) {
      SCOPED_TRACE(p);
      const std::int32_t first = st->m2_spread_first[p];
      const std::int32_t end = st->m2_spread_end[p];
      // The run is half-open, [first, end), and may not be empty even for the rows of slots
      // without lines.
      ASSERT_LT(first, end);
      // Every column that holds lines is inside the run when nonzero. At
      // 32 kHz the empty slots 59 .. 62 have Bark 0 and so nonzero values
      // in the low rows, outside the run; they spread no energy.
      const std::int32_t columns = rate == 32000 ? st->m2_part_count : 63;
      for (std::int32_t k = 0; k < columns; ++k) {
        if (k < first || k >= end) {
          EXPECT_EQ(st->m2_spread[p][k], 0.0) << k;
        } else {
          EXPECT_GT(st->m2_spread[p][k], 0.0) << k;
        }
      }
      if (p < st->m2_part_count) {
        // The spreading function is 0 dB at zero distance.
        EXPECT_NEAR(st->m2_spread[p][p], 1.0, 1e-6);
      }
      // The floor of 24.5 holds up to Bark 9, where 9 + 15.5 reaches it; at Bark 20 the value is
      // 35.5. Empty slots have Bark 0 and so get 24.5.
      EXPECT_EQ(st->m2_tmn[p], std::max(st->m2_part_bark[p] + 15.5, 24.5));
    }
  }
}

// The norm of a row is its line count times the sum over all 63 columns, not just over the run
// that the spreading uses. Only 32 kHz can tell the two sums apart, because its empty slots hold
// nonzero values outside the runs.
TEST(Model2Setup, NormalisationSumsWholeRows) {
  const auto st = set_up(32000, 2);
  bool outside_seen = false;
  for (std::int32_t p = 0; p < 63; ++p) {
    SCOPED_TRACE(p);
    double whole = 0.0;
    double run = 0.0;
    for (std::int32_t k = 0; k < 63; ++k) {
      whole += st->m2_spread[p][k];
      if (k >= st->m2_spread_first[p] && k < st->m2_spread_end[p]) run += st->m2_spread[p][k];
    }
    outside_seen = outside_seen || whole > run;
    EXPECT_NEAR(st->m2_norm[p], st->m2_part_lines[p] * whole, 1e-12 * whole * 8);
  }
  // The low rows at 32 kHz do have values beyond their run.
  EXPECT_TRUE(outside_seen);
  // Partition 0 holds 2 lines here, so the norm must exceed 2: the diagonal alone gives about 1
  // per line and the neighbours add to it.
  EXPECT_GT(st->m2_norm[0], st->m2_part_lines[0] * 1.0);
  for (std::int32_t p = 59; p < 63; ++p) EXPECT_EQ(st->m2_norm[p], 0.0);
}

TEST(Model2Setup, LayerConstantsWindowAndState) {
  struct row {
    std::int32_t layer;
    std::int32_t shift, kept, span;
  };
  const row rows[] = {{1, 384, 576, 1024}, {2, 576, 480, 1056}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.layer);
    auto st = std::make_unique<model2_state>();
    // Leave traces of an earlier stream, which set-up must clear.
    st->m2_new = 1;
    st->m2_old = 0;
    st->m2_oldest = 1;
    st->m2_mag[1][0][5] = 3.0;
    st->m2_h_hi[0][1][7] = 2.0;
    st->m2_h_lo[1][1][512] = 2.0;
    st->m2_prev_thr[1][100] = 1.0;
    st->m2_history[1][1055] = 99;
    st->m2_result[31] = 4.0;
    hartley_setup(*st, 1024);
    test::setup_model2(*st, 44100, r.layer);
    EXPECT_EQ(st->m2_shift, r.shift);
    EXPECT_EQ(st->m2_kept, r.kept);
    EXPECT_EQ(st->m2_span, r.span);
    EXPECT_EQ(st->m2_new, 0);
    EXPECT_EQ(st->m2_old, 1);
    EXPECT_EQ(st->m2_oldest, 0);
    EXPECT_EQ(st->m2_mag[1][0][5], 0.0);
    EXPECT_EQ(st->m2_h_hi[0][1][7], 0.0);
    EXPECT_EQ(st->m2_h_lo[1][1][512], 0.0);
    EXPECT_EQ(st->m2_history[1][1055], 0);
    EXPECT_EQ(st->m2_result[31], 0.0);
    for (std::int32_t ch = 0; ch < 2; ++ch) {
      // The previous thresholds restart from this exact value, not from zero, in both channels. It
      // is close to the top value of the quiet tables, 60776765194240, but not the same number.
      for (std::int32_t j = 0; j < 513; ++j) ASSERT_EQ(st->m2_prev_thr[ch][j], 60802371420160.0);
    }
    for (std::int32_t i = 0; i < 1024; ++i) {
      // The half-sample offset keeps the window off zero at its start: i = 0 gives sin²(pi /
      // 2048), about 2.353e-6, and i = 1 gives the same. With plain i the first value would be 0,
      // which the check after the loop rules out.
      const double s = std::sin(std::numbers::pi * (i - 0.5) / 1024.0);
      ASSERT_NEAR(st->m2_window[i], s * s, 1e-15) << i;
    }
    EXPECT_GT(st->m2_window[0], 2.35e-6);
  }
}

// Runs of equal values in a table, as (first line, length).
std::vector<std::pair<std::int32_t, std::int32_t>> runs_of(const double* table) {
  std::vector<std::pair<std::int32_t, std::int32_t>> runs;
  std::int32_t start = 0;
  // Going to 513, one past the last line, closes the final run. The bound is tested first, so
  // table[513] is not read.
  for (std::int32_t j = 1; j <= 513; ++j) {
    if (j == 513 || table[j] != table[start]) {
      runs.emplace_back(start, j - start);
      start = j;
    }
  }
  return runs;
}

TEST(Model2Quiet, TellingValuesAndLayout) {
  struct row {
    std::int32_t rate_index;
    double line0, line1;
    double smallest;
    std::int32_t smallest_line;
    std::int32_t top_line;
    // Runs of the upper lines, (first line, length), up to the top run.
    std::vector<std::pair<std::int32_t, std::int32_t>> upper_runs;
  };
  const row rows[] = {
      {0, 10156347392.0, 33708348.0, 4861.13, 104, 480, {{464, 8}, {472, 8}, {480, 33}}},
      {1, 488357088.0, 5898447.0, 4849.95, 76, 464, {{360, 8}, {368, 96}, {464, 49}}},
      {2, 247592464.0, 3987838.75, 4849.95, 68, 428, {{320, 8}, {328, 4}, {332, 96}, {428, 85}}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.rate_index);
    const double* t = m2_quiet[r.rate_index];
    EXPECT_NEAR(t[0], r.line0, 1e-6 * r.line0);
    EXPECT_NEAR(t[1], r.line1, 1e-6 * r.line1);
    std::int32_t at = 0;
    for (std::int32_t j = 1; j < 513; ++j) {
      // The strict comparison keeps the first of equal values, so smallest_line is the first line
      // of the run that holds the minimum.
      if (t[j] < t[at]) at = j;
    }
    EXPECT_EQ(at, r.smallest_line);
    EXPECT_NEAR(t[at], r.smallest, 0.01);
    for (std::int32_t j = 0; j < 513; ++j) {
      // Compares two truth values, so the top value must fill every line from top_line up and
      // appear on no line below it.
      ASSERT_EQ(t[j] == 60776765194240.0, j >= r.top_line) << j;
      ASSERT_GT(t[j], 0.0);
    }
    const auto runs = runs_of(t);
    std::vector<std::pair<std::int32_t, std::int32_t>> upper;
    for (const auto& run : runs) {
      const std::int32_t first = run.first;
      if (first < 48) {
        EXPECT_EQ(run.second, 1) << first;
      } else if (first < 96) {
        EXPECT_EQ(run.second, 2) << first;
        EXPECT_EQ(first % 2, 0) << first;
      } else if (first < 192) {
        EXPECT_EQ(run.second, 4) << first;
        EXPECT_EQ(first % 4, 0) << first;
      } else if (first < r.upper_runs.front().first) {
        EXPECT_EQ(run.second, 8) << first;
        EXPECT_EQ(first % 8, 0) << first;
      } else {
        upper.push_back(run);
      }
    }
    EXPECT_EQ(upper, r.upper_runs);
  }
  EXPECT_NEAR(m2_quiet[0][2], 3987838.75, 1e-6 * 3987838.75);
  // In dB: 100.07, 75.28, 66.01 at 32 kHz; 86.89, 67.71 at 44.1; 83.94 at 48.
  EXPECT_NEAR(10.0 * std::log10(m2_quiet[0][1]), 75.28, 0.005);
  EXPECT_NEAR(10.0 * std::log10(m2_quiet[1][0]), 86.89, 0.005);
  EXPECT_NEAR(10.0 * std::log10(m2_quiet[2][0]), 83.94, 0.005);
  EXPECT_NEAR(10.0 * std::log10(m2_quiet_top), 137.84, 0.005);
}

}  // namespace
}  // namespace mpaenc
