// SPDX-License-Identifier: BSD-2-Clause
// Model 1 threshold tables, band edges and set-up (FFT tables, window, table
// choice, line map, histories).
#include "psycho/model1_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "psycho/model1.h"
#include "psycho/model1_state.h"
#include "psycho/model1_steps.h"
#include "support/kernel_sets.h"

namespace mpaenc {
namespace {

// Checks the stored threshold tables and band edges, then what set-up derives from them. The table
// tests compare chosen rows with literal values, and after that each stored row with a formula for
// its Bark value and threshold. The set-up tests look at the line map, the window and FFT tables,
// and whether a second set-up wipes the first. The cases listed here drive most of the loops, and
// their sizes and last lines serve as expected values, so a changed table needs its case changed
// too.
struct table_case {
  const char* name;
  std::int32_t layer;
  std::int32_t sample_rate_index;
  double rate_hz;
  const threshold_entry* table;
  // Counts the zero entry at either end as well: 128 for II 48 means 126 stored rows.
  std::int32_t size;
  const std::int32_t* edges;
  // Counts edges, not the bands between them: 27 edges bound 26 bands.
  std::int32_t band_count;
  std::int32_t last_line;
};

const table_case table_cases[] = {
    {"II 48", 2, 1, 48000.0, threshold_table_l2_48, 128, band_edges_l2_48, 27, 432},
    {"II 44.1", 2, 0, 44100.0, threshold_table_l2_44, 132, band_edges_l2_44, 27, 464},
    {"II 32", 2, 2, 32000.0, threshold_table_l2_32, 134, band_edges_l2_32, 25, 480},
    {"I 48", 1, 1, 48000.0, threshold_table_l1_48, 104, band_edges_l1_48, 26, 216},
    {"I 44.1", 1, 0, 44100.0, threshold_table_l1_44, 108, band_edges_l1_44, 25, 232},
    {"I 32", 1, 2, 32000.0, threshold_table_l1_32, 110, band_edges_l1_32, 24, 240},
};

// A pair that is not listed yields the first case, II 48, so callers must pass a listed one.
const table_case& find_case(std::int32_t layer, std::int32_t sri) {
  for (const table_case& tc : table_cases) {
    if (tc.layer == layer && tc.sample_rate_index == sri) return tc;
  }
  return table_cases[0];
}

std::unique_ptr<model1_state> set_up(std::int32_t layer, std::int32_t sri) {
  auto st = std::make_unique<model1_state>();
  test::setup_model1(*st, layer, sri);
  return st;
}

// A stored row: the entry holding `line`, or null.
const threshold_entry* row_at(const table_case& tc, std::int32_t line) {
  for (std::int32_t i = 1; i + 1 < tc.size; ++i) {
    if (tc.table[i].fft_line == line) return &tc.table[i];
  }
  return nullptr;
}

TEST(Model1Tables, PrintedRows) {
  struct row {
    std::int32_t layer, sri, line;
    double bark, db;
  };
  // The last two rows sit at the same frequency, since 50 × 44100 / 1024 equals 25 × 44100 / 512,
  // yet their Bark values differ by 0.001.
  const row rows[] = {
      // First and last rows.
      {2, 1, 1, 0.463, 42.10},
      {2, 1, 432, 24.597, 68.00},
      {2, 0, 1, 0.425, 45.05},
      {2, 0, 464, 24.574, 68.00},
      {2, 2, 1, 0.309, 58.23},
      {2, 2, 480, 23.923, 51.04},
      {1, 1, 1, 0.925, 24.17},
      {1, 1, 216, 24.597, 68.00},
      {1, 0, 1, 0.850, 25.87},
      {1, 0, 232, 24.574, 68.00},
      {1, 2, 1, 0.617, 33.44},
      {1, 2, 240, 23.923, 51.04},
      // Further telling rows.
      {2, 2, 352, 22.847, 15.18},
      {2, 2, 360, 22.941, 16.54},
      {2, 2, 384, 23.195, 21.23},
      {2, 2, 392, 23.272, 23.01},
      {1, 2, 48, 15.602, -4.57},
      {1, 2, 96, 19.606, 2.08},
      {1, 2, 100, 19.847, 2.33},
      // The one row off the rule, and the Layer I row that holds the rule's value.
      {2, 0, 50, 13.577, -0.96},
      {1, 0, 25, 13.578, -0.96},
  };
  for (const row& r : rows) {
    const table_case& tc = find_case(r.layer, r.sri);
    SCOPED_TRACE(testing::Message() << tc.name << " line " << r.line);
    const threshold_entry* e = row_at(tc, r.line);
    // Has to be fatal, as the next checks read through the pointer.
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->bark, r.bark);
    EXPECT_EQ(e->abs_threshold, r.db);
  }
}

TEST(Model1Tables, SizesZeroEntriesAndBandEdges) {
  const std::vector<std::int32_t> l2_48 = {1,  2,   3,   5,   7,   9,   12,  14,  17,
                                           20, 24,  27,  32,  37,  42,  50,  58,  70,
                                           82, 100, 116, 136, 164, 200, 248, 328, 432};
  const std::vector<std::int32_t> l1_32 = {1,  3,  5,  7,  9,  11, 13, 15,  18,  21,  24,  27,
                                           32, 37, 44, 52, 62, 74, 88, 104, 124, 148, 184, 240};
  for (const table_case& tc : table_cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(tc.table[0].fft_line, 0);
    EXPECT_EQ(tc.table[0].bark, 0.0);
    EXPECT_EQ(tc.table[0].abs_threshold, 0.0);
    EXPECT_EQ(tc.table[tc.size - 1].fft_line, 0);
    EXPECT_EQ(tc.table[tc.size - 1].bark, 0.0);
    EXPECT_EQ(tc.table[tc.size - 1].abs_threshold, 0.0);
    EXPECT_EQ(tc.table[tc.size - 2].fft_line, tc.last_line);
    EXPECT_EQ(tc.edges[0], 1);
    EXPECT_EQ(tc.edges[tc.band_count - 1], tc.last_line);
    // Edges must rise strictly, or a band would hold no lines.
    for (std::int32_t i = 1; i < tc.band_count; ++i) EXPECT_LT(tc.edges[i - 1], tc.edges[i]);

    auto st = set_up(tc.layer, tc.sample_rate_index);
    // Compares addresses, not contents: set-up must point at the stored table itself.
    EXPECT_EQ(st->threshold_table, tc.table);
    EXPECT_EQ(st->table_size, tc.size);
    EXPECT_EQ(st->band_edges, tc.edges);
    EXPECT_EQ(st->band_count, tc.band_count);
  }
  EXPECT_EQ(std::vector<std::int32_t>(band_edges_l2_48, band_edges_l2_48 + 27), l2_48);
  EXPECT_EQ(std::vector<std::int32_t>(band_edges_l1_32, band_edges_l1_32 + 24), l1_32);
  // The tables not written out in full above are spot-checked at one edge each.
  EXPECT_EQ(band_edges_l2_44[5], 10);
  EXPECT_EQ(band_edges_l2_32[23], 368);
  EXPECT_EQ(band_edges_l1_48[24], 164);
  EXPECT_EQ(band_edges_l1_44[23], 180);
}

// Every stored row lies on the layer's grid of lines and holds the rule's
// values, rounded as printed, except the one stated departure.
TEST(Model1Tables, EveryRowFollowsTheRule) {
  for (const table_case& tc : table_cases) {
    SCOPED_TRACE(tc.name);
    // The transform length, which sets the line spacing: 48000 / 1024 = 46.875 Hz in Layer II and
    // 93.75 Hz in Layer I.
    const double n = tc.layer == 1 ? 512.0 : 1024.0;
    // The lines a table should hold, thinning out as frequency rises. For II 48 that is 48 + 24 +
    // 24 + 30 = 126 lines, which with the two zero entries makes 128.
    std::vector<std::int32_t> grid;
    for (std::int32_t k = 1; k <= 48; ++k) grid.push_back(k);
    for (std::int32_t k = 50; k <= 96; k += 2) grid.push_back(k);
    if (tc.layer == 2) {
      for (std::int32_t k = 100; k <= 192; k += 4) grid.push_back(k);
      for (std::int32_t k = 200; k <= tc.last_line; k += 8) grid.push_back(k);
    } else {
      for (std::int32_t k = 100; k <= tc.last_line; k += 4) grid.push_back(k);
    }
    // Fatal, because the loop below indexes the grid by table position.
    ASSERT_EQ(static_cast<std::int32_t>(grid.size()) + 2, tc.size);
    std::int32_t capped = 0;
    for (std::int32_t i = 1; i + 1 < tc.size; ++i) {
      const threshold_entry& e = tc.table[i];
      SCOPED_TRACE(e.fft_line);
      ASSERT_EQ(e.fft_line, grid[static_cast<std::size_t>(i - 1)]);
      const double f = e.fft_line * tc.rate_hz / n;
      const double z = 13.0 * std::atan(0.00076 * f) + 3.5 * std::atan(std::pow(f / 7500.0, 2.0));
      const double k = f / 1000.0;
      const double t =
          std::fmin(68.0, 3.64 * std::pow(k, -0.8) - 6.5 * std::exp(-0.6 * std::pow(k - 3.3, 2.0)) +
                              0.001 * std::pow(k, 4.0));
      const bool departure = tc.layer == 2 && tc.sample_rate_index == 0 && e.fft_line == 50;
      if (departure) {
        EXPECT_EQ(std::round(z * 1000.0) / 1000.0, 13.578);
        EXPECT_EQ(e.bark, 13.577);
      } else {
        EXPECT_NEAR(e.bark, z, 0.0005 + 1e-12);
        // Narrower than the check before it: the stored value must be the rounded one itself, with
        // 1e-12 left for the error of dividing by 1000.
        EXPECT_NEAR(e.bark, std::round(z * 1000.0) / 1000.0, 1e-12);
      }
      EXPECT_NEAR(e.abs_threshold, std::round(t * 100.0) / 100.0, 1e-12);
      if (e.abs_threshold == 68.0) ++capped;
    }
    // The cap starts at line 344 / 172 (48 kHz) and 376 / 188 (44.1 kHz);
    // 32 kHz stays below it.
    const std::int32_t cap_line = tc.sample_rate_index == 1   ? (tc.layer == 2 ? 344 : 172)
                                  : tc.sample_rate_index == 0 ? (tc.layer == 2 ? 376 : 188)
                                                              : -1;
    if (cap_line < 0) {
      EXPECT_EQ(capped, 0);
    } else {
      const threshold_entry* at = row_at(tc, cap_line);
      ASSERT_NE(at, nullptr);
      EXPECT_EQ(at->abs_threshold, 68.0);
      EXPECT_LT((at - 1)->abs_threshold, 68.0);
      EXPECT_EQ(capped, static_cast<std::int32_t>(tc.table + tc.size - 1 - at));
    }
  }
}

TEST(Model1Setup, LineMap) {
  struct row {
    std::int32_t layer, sri, line, entry;
  };
  const row rows[] = {
      {2, 1, 0, 1},     {2, 1, 1, 2},     {2, 1, 2, 3},   {2, 1, 48, 49},   {2, 1, 49, 49},
      {2, 1, 50, 50},   {2, 1, 432, 126}, {2, 1, 433, 0}, {2, 1, 511, 0},   {1, 0, 232, 106},
      {1, 0, 231, 106}, {1, 0, 233, 0},   {1, 0, 255, 0}, {2, 2, 480, 132}, {2, 2, 481, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message()
                 << "layer " << r.layer << " rate " << r.sri << " line " << r.line);
    auto st = set_up(r.layer, r.sri);
    EXPECT_EQ(st->line_records[r.line].table_index, r.entry);
  }
  // Every line of the table maps to an entry whose line is at or above it.
  for (const table_case& tc : table_cases) {
    SCOPED_TRACE(tc.name);
    auto st = set_up(tc.layer, tc.sample_rate_index);
    for (std::int32_t j = 0; j <= tc.last_line; ++j) {
      const std::int32_t i = st->line_records[j].table_index;
      // These two bounds keep i - 1 and i inside the table and rule out the zero entries.
      ASSERT_GE(i, 1);
      ASSERT_LE(i, tc.size - 2);
      // The entry before must not lie above line j, and for the last line it must lie below. A
      // stored line's own entry would pass here as well; the rows above settle which one is meant.
      EXPECT_LT(tc.table[i - 1].fft_line, j == tc.last_line ? j : j + 1);
      EXPECT_GE(tc.table[i].fft_line, j);
    }
    for (std::int32_t j = tc.last_line + 1; j < 512; ++j) {
      EXPECT_EQ(st->line_records[j].table_index, 0);
    }
  }
}

TEST(Model1Setup, WindowTwiddlesAndBitReversal) {
  for (const std::int32_t layer : {1, 2}) {
    SCOPED_TRACE(layer);
    auto st = set_up(layer, 1);
    const std::int32_t n = layer == 1 ? 512 : 1024;
    EXPECT_EQ(st->m1_hann[0], 0.0);
    // The squares of a Hann window average 3/8 of the squared peak, and 3/8 × 1.632993161855452²
    // is 1. This peak is thus what makes the power sum below come out at 1 / N.
    EXPECT_DOUBLE_EQ(st->m1_hann[n / 2], 1.632993161855452 / n);
    // A quarter of the way in the window is half its peak.
    EXPECT_NEAR(st->m1_hann[n / 4], 1.632993161855452 / n / 2.0, 1e-16);
    EXPECT_NEAR(st->m1_hann[3 * n / 4], 1.632993161855452 / n / 2.0, 1e-16);
    // Symmetric up to the rounding of i × d.
    for (std::int32_t i = 1; i < n / 2; ++i) {
      EXPECT_NEAR(st->m1_hann[i], st->m1_hann[n - i], 1e-16);
    }
    // Power gain 1, divided by N: sum of squares is 1 / N.
    double power = 0.0;
    for (std::int32_t i = 0; i < n; ++i) power += st->m1_hann[i] * st->m1_hann[i];
    EXPECT_NEAR(power * n, 1.0, 1e-12);
    // The number of FFT stages, as 2^9 = 512 and 2^10 = 1024. The first twiddle row has the
    // smallest angle, pi / (n / 2), and the last has pi itself.
    const std::int32_t m = layer == 1 ? 9 : 10;
    EXPECT_EQ(st->m1_twiddle[0][0], std::cos(model1_pi / (n / 2)));
    EXPECT_EQ(st->m1_twiddle[m - 1][0], std::cos(model1_pi));
    // Column 1 holds the sine of the negative angle. With the shortened pi it is not exactly zero,
    // so its sign matters in this exact comparison.
    EXPECT_EQ(st->m1_twiddle[m - 1][1], std::sin(-model1_pi));
    // Index 1 has only its lowest bit set, which reversal moves to the top, n / 2. Index 3 has the
    // two lowest, giving n / 2 + n / 4.
    EXPECT_EQ(st->m1_bitrev[1], n / 2);
    EXPECT_EQ(st->m1_bitrev[2], n / 4);
    EXPECT_EQ(st->m1_bitrev[3], n / 2 + n / 4);
    EXPECT_EQ(st->m1_bitrev[n - 1], n - 1);
    // Reversing twice must return the index, which also proves that no two indices share a target.
    for (std::int32_t i = 0; i < n; ++i) EXPECT_EQ(st->m1_bitrev[st->m1_bitrev[i]], i);
  }
  // Exact on purpose: a pi with more digits is a different double and would change the tables
  // built from it.
  EXPECT_EQ(model1_pi, 3.14159265358979);
}

TEST(Model1Setup, RepeatedSetUpClearsHistoriesAndOffsets) {
  auto st = std::make_unique<model1_state>();
  test::setup_model1(*st, 2, 1);
  EXPECT_EQ(st->m1_offset[0], 256);
  EXPECT_EQ(st->m1_offset[1], 256);
  // Dirties both channels' histories and offsets with values that a set-up has to replace.
  st->m1_history[0][5] = 1.0;
  st->m1_history[1][1407] = -1.0;
  st->m1_offset[0] = 7;
  st->m1_offset[1] = 9;
  // A set-up for other tables leaves none of the old line map behind.
  test::setup_model1(*st, 1, 0);
  EXPECT_EQ(st->table_size, 108);
  EXPECT_EQ(st->line_records[300].table_index, 0);
  test::setup_model1(*st, 2, 1);
  EXPECT_EQ(st->m1_offset[0], 256);
  EXPECT_EQ(st->m1_offset[1], 256);
  // Read only after the third set-up, so this shows that the histories end up cleared, not which
  // of the two later set-ups did it.
  for (const auto& row : st->m1_history) {
    for (const double v : row) ASSERT_EQ(v, 0.0);
  }
  EXPECT_EQ(st->line_records[432].table_index, 126);
}

}  // namespace
}  // namespace mpaenc
