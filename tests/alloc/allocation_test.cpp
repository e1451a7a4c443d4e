// SPDX-License-Identifier: BSD-2-Clause
// Joint-stereo decision, noise-free estimates, distribution and quantisers of
// both layers, on small hand-built frames.
#include "alloc/allocation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>

#include "alloc/alloc_tables.h"
#include "alloc/coding_params.h"
#include "support/alloc_reference.h"
#include "support/kernel_sets.h"

namespace mpaenc {
namespace {

constexpr std::int32_t table_sblimit[4] = {27, 30, 8, 12};

// One frame's allocation inputs and outputs with the stream layout.
struct frame_fixture {
  frame_header header;
  coding_params cp;
  alloc_constants ac;
  smr_rows smr;
  scfsi_rows scfsi;
  allocation_rows allocation;
};

// Layer II stream on `table` with `channels`; in joint stereo the bound starts
// at 4 as after set-up.
frame_fixture layer2_frame(std::int32_t table, std::int32_t channels, std::int32_t coded_mode,
                           std::int32_t crc_state = 0) {
  frame_fixture f{};
  mpeg_a_settings s{};
  s.layer = 2;
  s.crc_state = crc_state;
  test::setup_alloc(f.ac, s);
  f.header.mode = coded_mode;
  f.cp.header = &f.header;
  f.cp.coded_mode = coded_mode;
  f.cp.alloc_table = &layer2_alloc_tables[table];
  f.cp.table_number = table;
  f.cp.channels = channels;
  f.cp.sblimit = table_sblimit[table];
  f.cp.bound = coded_mode == 1 ? 4 : f.cp.sblimit;
  return f;
}

frame_fixture layer1_frame(std::int32_t channels, std::int32_t coded_mode,
                           std::int32_t crc_state = 0) {
  frame_fixture f{};
  mpeg_a_settings s{};
  s.layer = 1;
  s.crc_state = crc_state;
  test::setup_alloc(f.ac, s);
  f.header.mode = coded_mode;
  f.cp.header = &f.header;
  f.cp.coded_mode = coded_mode;
  f.cp.table_number = -1;
  f.cp.channels = channels;
  f.cp.sblimit = 32;
  f.cp.bound = coded_mode == 1 ? 4 : 32;
  return f;
}

void fill_smr(frame_fixture& f, double v) {
  for (auto& row : f.smr) {
    for (double& x : row) x = v;
  }
}

// Estimate with the bound set to b (the layout's bound is restored).
std::int32_t layer2_estimate_at(frame_fixture& f, std::int32_t b) {
  const std::int32_t saved = f.cp.bound;
  f.cp.bound = b;
  const std::int32_t r = test::layer2_noise_free_bits(f.ac, f.smr, f.scfsi, f.cp);
  f.cp.bound = saved;
  return r;
}

std::int32_t layer1_estimate_at(frame_fixture& f, std::int32_t b) {
  const std::int32_t saved = f.cp.bound;
  f.cp.bound = b;
  const std::int32_t r = test::layer1_noise_free_bits(f.smr, f.cp);
  f.cp.bound = saved;
  return r;
}

// ------------------------------------------------------------- estimates

TEST(Layer2NoiseFreeBits, PinnedCounts) {
  // Table 2, mono: header 32 + allocation fields 2 x 4 + 6 x 3 = 58.
  frame_fixture f = layer2_frame(2, 1, 3);
  fill_smr(f, -100.0);
  EXPECT_EQ(test::layer2_noise_free_bits(f.ac, f.smr, f.scfsi, f.cp), 58);
  // 10 dB needs index 2 (5 steps, 11 dB): 12 x 7 sample bits, 2 SCFSI
  // bits and three scale factors (SCFSI code 0).
  f.smr[0][0] = 10.0;
  EXPECT_EQ(test::layer2_noise_free_bits(f.ac, f.smr, f.scfsi, f.cp), 58 + 84 + 2 + 18);
  f.scfsi[0][0] = 2;
  EXPECT_EQ(test::layer2_noise_free_bits(f.ac, f.smr, f.scfsi, f.cp), 58 + 84 + 2 + 6);
  f.ac.crc_bits = 16;  // the Layer II estimate counts the CRC word
  EXPECT_EQ(test::layer2_noise_free_bits(f.ac, f.smr, f.scfsi, f.cp), 16 + 58 + 84 + 2 + 6);

  // Table 0, mono, 200 dB in subband 0: the highest index (65535 steps) is
  // never counted; index 14 (32767 steps, 36 x 15 bits) is.
  frame_fixture g = layer2_frame(0, 1, 3);
  fill_smr(g, -100.0);
  const std::int32_t base = 32 + 11 * 4 + 12 * 3 + 4 * 2;
  EXPECT_EQ(test::layer2_noise_free_bits(g.ac, g.smr, g.scfsi, g.cp), base);
  g.smr[0][0] = 200.0;
  EXPECT_EQ(test::layer2_noise_free_bits(g.ac, g.smr, g.scfsi, g.cp), base + 540 + 2 + 18);
}

TEST(Layer2NoiseFreeBits, SharedSubbandMeetsBothMasks) {
  // Table 2, joint stereo with bound 4: allocation fields 2 x (2 x 4) +
  // 2 x (2 x 3) + 4 x 3 = 40. Subband 5: channel 0 needs 0.5 dB (index 1),
  // channel 1 needs 12 dB, so the shared index rises to 3 (9 steps, 16 dB):
  // 12 x 10 sample bits once, SCFSI and scale factors of both channels.
  frame_fixture f = layer2_frame(2, 2, 1);
  fill_smr(f, -100.0);
  EXPECT_EQ(test::layer2_noise_free_bits(f.ac, f.smr, f.scfsi, f.cp), 32 + 40);
  f.smr[0][5] = 0.5;
  f.smr[1][5] = 12.0;
  f.scfsi[0][5] = 2;
  f.scfsi[1][5] = 1;
  EXPECT_EQ(test::layer2_noise_free_bits(f.ac, f.smr, f.scfsi, f.cp),
            32 + 40 + 120 + 2 + 6 + 2 + 12);
}

TEST(Layer1NoiseFreeBits, PinnedCounts) {
  frame_fixture f = layer1_frame(1, 3, 1);
  fill_smr(f, -100.0);
  // Header and 32 four-bit fields; never the CRC word.
  EXPECT_EQ(test::layer1_noise_free_bits(f.smr, f.cp), 160);
  f.smr[0][3] = 20.0;  // index 3 (25.28 dB): 12 x 4 bits + 6
  EXPECT_EQ(test::layer1_noise_free_bits(f.smr, f.cp), 160 + 54);
  f.smr[0][7] = 100.0;  // beyond every SNR: index 14
  EXPECT_EQ(test::layer1_noise_free_bits(f.smr, f.cp), 160 + 54 + 12 * 14 + 18);

  // Joint stereo, bound 4: 32 + 4 x (8 + 28). Subband 10: channel 0 needs
  // index 1, channel 1 30 dB lifts it to index 4 (31.59 dB): 12 x 5 + 2 x 6.
  frame_fixture g = layer1_frame(2, 1);
  fill_smr(g, -100.0);
  EXPECT_EQ(test::layer1_noise_free_bits(g.smr, g.cp), 176);
  g.smr[0][10] = 1.0;
  g.smr[1][10] = 30.0;
  EXPECT_EQ(test::layer1_noise_free_bits(g.smr, g.cp), 176 + 72);
  // Channel 0 already at index 14: no raise.
  g.smr[0][10] = 100.0;
  EXPECT_EQ(test::layer1_noise_free_bits(g.smr, g.cp), 176 + 12 * 14 + 24);
}

// -------------------------------------------------- joint-stereo decision

// An SMR pattern that makes every lower bound cheaper.
void graded_smr(frame_fixture& f) {
  for (std::int32_t sb = 0; sb < 32; ++sb) {
    f.smr[0][sb] = 35.0 - 0.5 * sb;
    f.smr[1][sb] = 30.0 - 0.25 * sb;
  }
}

struct decision_row {
  const char* name;
  std::int32_t budget_bound;  // budget = estimate with this bound ...
  std::int32_t budget_delta;  // ... plus this
  std::int32_t mode, mode_extension, bound;
};

TEST(Layer2Allocate, JointStereoSearch) {
  frame_fixture probe = layer2_frame(0, 2, 1);
  graded_smr(probe);
  const std::int32_t e27 = layer2_estimate_at(probe, 27);
  const std::int32_t e16 = layer2_estimate_at(probe, 16);
  const std::int32_t e12 = layer2_estimate_at(probe, 12);
  const std::int32_t e8 = layer2_estimate_at(probe, 8);
  const std::int32_t e4 = layer2_estimate_at(probe, 4);
  ASSERT_GT(e27, e16);
  ASSERT_GT(e16, e12);
  ASSERT_GT(e12, e8);
  ASSERT_GT(e8, e4);

  const decision_row rows[] = {
      {"stereo when the estimate fits", 27, 0, 0, 0, 27},
      {"highest bound first even when lower ones fit", 27, -1, 1, 3, 16},
      {"bound 12", 12, 0, 1, 2, 12},
      {"bound 8", 12, -1, 1, 1, 8},
      {"bound 4", 4, 0, 1, 0, 4},
      {"nothing fits: mode extension 0", 4, -1, 1, 0, 4},
  };
  for (const decision_row& r : rows) {
    SCOPED_TRACE(r.name);
    frame_fixture f = layer2_frame(0, 2, 1);
    graded_smr(f);
    // What the previous frame left behind is rewritten.
    f.header.mode = 1;
    f.header.mode_extension = 2;
    f.cp.bound = 12;
    std::int32_t budget = layer2_estimate_at(f, r.budget_bound) + r.budget_delta;
    const std::int32_t entry_budget = budget;
    layer2_allocate(f.ac, f.smr, f.scfsi, f.allocation, budget, f.cp);
    EXPECT_EQ(f.header.mode, r.mode);
    EXPECT_EQ(f.header.mode_extension, r.mode_extension);
    EXPECT_EQ(f.cp.bound, r.bound);
    EXPECT_GE(budget, 0);
    EXPECT_LT(budget, entry_budget);
    EXPECT_NE(f.allocation[0][0], 0u);  // the distribution ran
  }
}

TEST(Layer2Allocate, SmallTablesSearchOrder) {
  // Table 2 (sblimit 8): bounds 16, 12 and 8 save nothing, so the search
  // always ends at bound 4. Table 3 (sblimit 12) goes on to 8 or 4.
  frame_fixture t2 = layer2_frame(2, 2, 1);
  graded_smr(t2);
  const std::int32_t s8 = layer2_estimate_at(t2, 8);
  EXPECT_EQ(layer2_estimate_at(t2, 16), s8);
  EXPECT_EQ(layer2_estimate_at(t2, 12), s8);
  ASSERT_GT(s8, layer2_estimate_at(t2, 4));
  std::int32_t budget = s8 - 1;
  layer2_allocate(t2.ac, t2.smr, t2.scfsi, t2.allocation, budget, t2.cp);
  EXPECT_EQ(t2.header.mode, 1);
  EXPECT_EQ(t2.header.mode_extension, 0);
  EXPECT_EQ(t2.cp.bound, 4);

  struct row {
    std::int32_t budget_bound, delta, mode_extension, bound;
  };
  for (const row& r : {row{8, 0, 1, 8}, row{8, -1, 0, 4}}) {
    SCOPED_TRACE(r.delta);
    frame_fixture t3 = layer2_frame(3, 2, 1);
    graded_smr(t3);
    ASSERT_EQ(layer2_estimate_at(t3, 16), layer2_estimate_at(t3, 12));
    ASSERT_GT(layer2_estimate_at(t3, 12), layer2_estimate_at(t3, 8));
    std::int32_t b = layer2_estimate_at(t3, r.budget_bound) + r.delta;
    layer2_allocate(t3.ac, t3.smr, t3.scfsi, t3.allocation, b, t3.cp);
    EXPECT_EQ(t3.header.mode, 1);
    EXPECT_EQ(t3.header.mode_extension, r.mode_extension);
    EXPECT_EQ(t3.cp.bound, r.bound);
  }
}

TEST(Layer2Allocate, OtherModesKeepHeaderAndBound) {
  for (std::int32_t mode : {0, 2, 3}) {
    SCOPED_TRACE(mode);
    frame_fixture f = layer2_frame(0, mode == 3 ? 1 : 2, mode);
    graded_smr(f);
    std::int32_t budget = 600;  // far below the estimate
    layer2_allocate(f.ac, f.smr, f.scfsi, f.allocation, budget, f.cp);
    EXPECT_EQ(f.header.mode, mode);
    EXPECT_EQ(f.header.mode_extension, 0);
    EXPECT_EQ(f.cp.bound, 27);
  }
}

TEST(Layer1Allocate, JointStereoSearch) {
  frame_fixture probe = layer1_frame(2, 1);
  graded_smr(probe);
  ASSERT_GT(layer1_estimate_at(probe, 32), layer1_estimate_at(probe, 16));
  ASSERT_GT(layer1_estimate_at(probe, 16), layer1_estimate_at(probe, 12));
  ASSERT_GT(layer1_estimate_at(probe, 12), layer1_estimate_at(probe, 8));
  ASSERT_GT(layer1_estimate_at(probe, 8), layer1_estimate_at(probe, 4));
  const decision_row rows[] = {
      {"stereo when the estimate fits", 32, 0, 0, 0, 32},
      {"highest bound first", 32, -1, 1, 3, 16},
      {"bound 12", 12, 0, 1, 2, 12},
      {"bound 8", 12, -1, 1, 1, 8},
      {"nothing fits: mode extension 0", 4, -1, 1, 0, 4},
  };
  for (const decision_row& r : rows) {
    SCOPED_TRACE(r.name);
    frame_fixture f = layer1_frame(2, 1);
    graded_smr(f);
    f.header.mode_extension = 3;
    std::int32_t budget = layer1_estimate_at(f, r.budget_bound) + r.budget_delta;
    layer1_allocate(f.ac, f.smr, f.allocation, budget, f.cp);
    EXPECT_EQ(f.header.mode, r.mode);
    EXPECT_EQ(f.header.mode_extension, r.mode_extension);
    EXPECT_EQ(f.cp.bound, r.bound);
    EXPECT_GE(budget, 0);
  }
}

TEST(Layer1Allocate, EstimateLeavesOutTheCrcWord) {
  // With CRC protection the frame needs 16 bits more than the estimate, and
  // the frame is still coded as stereo when the estimate alone fits.
  frame_fixture f = layer1_frame(2, 1, 1);
  graded_smr(f);
  std::int32_t budget = layer1_estimate_at(f, 32);
  layer1_allocate(f.ac, f.smr, f.allocation, budget, f.cp);
  EXPECT_EQ(f.header.mode, 0);
  EXPECT_EQ(f.cp.bound, 32);
  EXPECT_GE(budget, 0);
}

// ------------------------------------------------------------ distribution

struct winner_row {
  const char* name;
  std::int32_t c1, s1, c2, s2;  // two entries with the same SMR
  std::int32_t wc, ws;          // the one served
};

TEST(Layer2Distribute, TiesGoToChannelZeroThenLowerSubband) {
  const winner_row rows[] = {
      {"channel 0 before channel 1", 1, 1, 0, 3, 0, 3},
      {"lower subband in one channel", 0, 5, 0, 2, 0, 2},
      {"lower subband in channel 1", 1, 4, 1, 1, 1, 1},
  };
  for (const winner_row& r : rows) {
    SCOPED_TRACE(r.name);
    frame_fixture f = layer2_frame(2, 2, 0);
    fill_smr(f, 0.0);
    f.smr[r.c1][r.s1] = 20.0;
    f.smr[r.c2][r.s2] = 20.0;
    // Fixed part 32 + 2 x 26, then room for one first step: 3 steps
    // (12 x 5 bits), 2 SCFSI bits, three scale factors.
    std::int32_t budget = 84 + 80;
    layer2_distribute(f.ac, f.smr, f.scfsi, f.allocation, budget, f.cp);
    EXPECT_EQ(budget, 0);
    for (std::int32_t ch = 0; ch < 2; ++ch) {
      for (std::int32_t sb = 0; sb < 32; ++sb) {
        const std::uint32_t want = (ch == r.wc && sb == r.ws) ? 1u : 0u;
        EXPECT_EQ(f.allocation[ch][sb], want) << ch << " " << sb;
      }
    }
  }
}

TEST(Layer2Distribute, FirstStepPaysForSideInformation) {
  struct row {
    const char* name;
    std::int32_t table, channels, bound, sb;
    std::uint32_t scfsi0, scfsi1;
    std::int32_t fixed, cost;
    std::int32_t left_when_short;  // another entry's cheaper first step may still fit
  };
  const row rows[] = {
      {"SCFSI 0: three scale factors", 2, 1, 8, 0, 0, 0, 58, 60 + 2 + 18, 79},
      {"SCFSI 1: two", 2, 1, 8, 0, 1, 0, 58, 60 + 2 + 12, 73},
      {"SCFSI 2: one", 2, 1, 8, 0, 2, 0, 58, 60 + 2 + 6, 67},
      {"SCFSI 3: two", 2, 1, 8, 0, 3, 0, 58, 60 + 2 + 12, 73},
      // Table 3, bound 4: fields 2 x 8 + 2 x 6 + 8 x 3 = 52.
      {"shared subband: both channels' side information", 3, 2, 4, 6, 2, 0, 84, 60 + 4 + 6 + 18,
       87 - 80},  // short by one, channel 0's subband 0 takes its 80 bits
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    for (std::int32_t spare : {0, -1}) {
      SCOPED_TRACE(spare);
      frame_fixture f = layer2_frame(r.table, r.channels, r.channels == 1 ? 3 : 1);
      f.cp.bound = r.bound;
      fill_smr(f, -100.0);
      f.smr[0][r.sb] = 20.0;
      f.scfsi[0][r.sb] = r.scfsi0;
      f.scfsi[1][r.sb] = r.scfsi1;
      std::int32_t budget = r.fixed + r.cost + spare;
      layer2_distribute(f.ac, f.smr, f.scfsi, f.allocation, budget, f.cp);
      const std::uint32_t want = spare == 0 ? 1u : 0u;
      EXPECT_EQ(f.allocation[0][r.sb], want);
      if (r.channels == 2) {
        EXPECT_EQ(f.allocation[1][r.sb], want);
      }
      EXPECT_EQ(budget, spare == 0 ? 0 : r.left_when_short);
    }
  }
}

TEST(Layer2Distribute, StepThatDoesNotFitClosesOnlyItsEntry) {
  // Subband 0's first step (80 bits) does not fit; it is closed and the
  // cheaper first step of subband 1 (68 bits) is still made.
  frame_fixture f = layer2_frame(2, 1, 3);
  fill_smr(f, -100.0);
  f.smr[0][0] = 30.0;
  f.smr[0][1] = 29.0;
  f.scfsi[0][1] = 2;
  std::int32_t budget = 58 + 75;
  layer2_distribute(f.ac, f.smr, f.scfsi, f.allocation, budget, f.cp);
  EXPECT_EQ(f.allocation[0][0], 0u);
  EXPECT_EQ(f.allocation[0][1], 1u);
  EXPECT_EQ(budget, 7);
}

TEST(Layer2Distribute, PlentyOfBitsStopsAtTheHighestIndex) {
  frame_fixture f = layer2_frame(0, 2, 0);
  fill_smr(f, 200.0);
  for (auto& row : f.allocation) {
    for (std::uint32_t& a : row) a = 0xdeadu;
  }
  std::int32_t budget = 100000;
  layer2_distribute(f.ac, f.smr, f.scfsi, f.allocation, budget, f.cp);
  for (std::int32_t ch = 0; ch < 2; ++ch) {
    for (std::int32_t sb = 0; sb < 32; ++sb) {
      const std::uint32_t want = sb < 11 ? 15u : sb < 23 ? 7u : sb < 27 ? 3u : 0u;
      EXPECT_EQ(f.allocation[ch][sb], want) << ch << " " << sb;
    }
  }
  // Every highest index is 65535 steps: 36 x 16 bits, plus 2 + 18 side bits,
  // for 54 entries; header 32 and fields 2 x 88.
  EXPECT_EQ(budget, 100000 - 32 - 176 - 54 * (576 + 20));
}

TEST(Layer1Distribute, TiesGoToLowerSubbandThenChannelZero) {
  const winner_row rows[] = {
      {"lower subband before channel 0", 0, 5, 1, 2, 1, 2},
      {"channel 0 in one subband", 1, 3, 0, 3, 0, 3},
  };
  for (const winner_row& r : rows) {
    SCOPED_TRACE(r.name);
    frame_fixture f = layer1_frame(2, 0);
    fill_smr(f, 0.0);
    f.smr[r.c1][r.s1] = 20.0;
    f.smr[r.c2][r.s2] = 20.0;
    std::int32_t budget = 32 + 256 + 30;
    layer1_distribute(f.ac, f.smr, f.allocation, budget, f.cp);
    EXPECT_EQ(budget, 0);
    for (std::int32_t ch = 0; ch < 2; ++ch) {
      for (std::int32_t sb = 0; sb < 32; ++sb) {
        const std::uint32_t want = (ch == r.wc && sb == r.ws) ? 1u : 0u;
        EXPECT_EQ(f.allocation[ch][sb], want) << ch << " " << sb;
      }
    }
  }
}

TEST(Layer1Distribute, ClosedFirstSubbandSteersTheSearch) {
  // Subband 1 gets two steps (mnr -4 dB), then subband 0's first step does
  // not fit and closes it. The search then only takes entries below its
  // mnr + 1 dB: with 5 dB that excludes subband 1 and 20 bits stay unspent
  // although its next step costs 12; with 4.5 dB subband 1 gets that step.
  struct row {
    double smr0;
    std::uint32_t alloc1;
    std::int32_t left;
  };
  for (const row& r : {row{5.0, 2, 20}, row{4.5, 3, 8}}) {
    SCOPED_TRACE(r.smr0);
    frame_fixture f = layer1_frame(1, 3);
    fill_smr(f, -100.0);
    f.smr[0][0] = r.smr0;
    f.smr[0][1] = 20.0;
    std::int32_t budget = 160 + 30 + 12 + 20;
    layer1_distribute(f.ac, f.smr, f.allocation, budget, f.cp);
    EXPECT_EQ(f.allocation[0][0], 0u);
    EXPECT_EQ(f.allocation[0][1], r.alloc1);
    EXPECT_EQ(budget, r.left);
  }
}

TEST(Layer1Distribute, PlentyOfBitsStopsAtIndexFourteen) {
  frame_fixture f = layer1_frame(1, 3, 1);
  fill_smr(f, 200.0);
  std::int32_t budget = 10000;
  layer1_distribute(f.ac, f.smr, f.allocation, budget, f.cp);
  for (std::int32_t sb = 0; sb < 32; ++sb) EXPECT_EQ(f.allocation[0][sb], 14u) << sb;
  // CRC 16, header 32, fields 128; per subband 24 + 6 + 13 x 12.
  EXPECT_EQ(budget, 10000 - 16 - 160 - 32 * 186);
}

TEST(Layer1Distribute, SharedSubbandFirstStep) {
  // Bound 4: fields 4 x 36; a shared first step costs 24 + 2 x 6 and is
  // copied to channel 1.
  for (std::int32_t spare : {0, -1}) {
    frame_fixture f = layer1_frame(2, 1);
    fill_smr(f, -100.0);
    f.smr[1][10] = 20.0;
    std::int32_t budget = 176 + 36 + spare;
    layer1_distribute(f.ac, f.smr, f.allocation, budget, f.cp);
    const std::uint32_t want = spare == 0 ? 1u : 0u;
    EXPECT_EQ(f.allocation[0][10], want);
    EXPECT_EQ(f.allocation[1][10], want);
    // Short by one, channel 0's subband 0 takes an ordinary first step (30).
    EXPECT_EQ(budget, spare == 0 ? 0 : 35 - 30);
  }
}

// The Layer I distribution as a plain scan of every entry per step, in
// subband-major, channel order with a strict less-than below the threshold.
// Returns the bits left of frame_bits.
std::int32_t layer1_distribute_by_scan(const frame_fixture& f, std::int32_t frame_bits,
                                       allocation_rows& allocation) {
  const coding_params& cp = f.cp;
  const std::int32_t available =
      frame_bits - f.ac.crc_bits - f.ac.header_bits - 4 * (cp.channels * cp.bound + 32 - cp.bound);
  double mnr[2][32];
  bool closed[2][32] = {};
  for (std::int32_t sb = 0; sb < 32; ++sb) {
    for (std::int32_t ch = 0; ch < cp.channels; ++ch) {
      mnr[ch][sb] = f.ac.snr_table[0] - f.smr[ch][sb];
      allocation[ch][sb] = 0;
    }
  }
  std::int32_t spent = 0;
  for (;;) {
    double threshold = mnr[0][0] + 1.0;
    std::int32_t c = -1;
    std::int32_t s = -1;
    for (std::int32_t sb = 0; sb < 32; ++sb) {
      for (std::int32_t ch = 0; ch < cp.channels; ++ch) {
        if (!closed[ch][sb] && mnr[ch][sb] < threshold) {
          threshold = mnr[ch][sb];
          c = ch;
          s = sb;
        }
      }
    }
    if (c < 0) break;
    const bool shared = cp.channels == 2 && s >= cp.bound;
    const bool first = allocation[c][s] == 0;
    const std::int32_t cost = first ? 24 + (shared ? 12 : 6) : 12;
    if (spent + cost > available) {
      closed[c][s] = true;
    } else {
      spent += cost;
      allocation[c][s] += 1;
      mnr[c][s] = f.ac.snr_table[allocation[c][s]] - f.smr[c][s];
      closed[c][s] = allocation[c][s] == 14;
    }
    if (shared) {
      allocation[1 - c][s] = allocation[c][s];
      closed[1 - c][s] = closed[c][s];
      mnr[1 - c][s] = f.ac.snr_table[allocation[c][s]] - f.smr[1 - c][s];
    }
  }
  return available - spent;
}

// The distribution against the scan on seeded frames whose SMR values come
// from a few levels, so that ties are frequent, with some infinite and NaN
// values, in mono, stereo and joint stereo at every bound, over a range of
// budgets.
TEST(Layer1Distribute, MatchesAScanOfEveryEntry) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double levels[] = {-20.0, -3.0, 0.0, 4.5, 6.02, 12.0, 20.0, 35.0, 60.0};
  struct row {
    std::int32_t channels, coded_mode, bound;
  };
  const row rows[] = {{1, 3, 32}, {2, 0, 32}, {2, 1, 4}, {2, 1, 8}, {2, 1, 12}, {2, 1, 16}};
  std::mt19937 rng(11);
  for (const row& r : rows) {
    for (std::int32_t trial = 0; trial < 60; ++trial) {
      SCOPED_TRACE(::testing::Message()
                   << "bound " << r.bound << " channels " << r.channels << " trial " << trial);
      frame_fixture f = layer1_frame(r.channels, r.coded_mode, trial % 2);
      f.cp.bound = r.bound;
      for (auto& row_smr : f.smr) {
        for (double& x : row_smr) {
          const std::uint32_t pick = rng() % 64;
          x = pick == 0 ? inf : pick == 1 ? -inf : pick == 2 ? nan : levels[pick % 9];
          if (pick % 5 == 3) x += 0.25 * static_cast<double>(rng() % 8);
        }
      }
      if (trial % 7 == 0) f.smr[0][0] = trial % 14 == 0 ? nan : -inf;
      const std::int32_t frame_bits = 200 + static_cast<std::int32_t>(rng() % 12000);
      allocation_rows want{};
      const std::int32_t left = layer1_distribute_by_scan(f, frame_bits, want);
      std::int32_t budget = frame_bits;
      layer1_distribute(f.ac, f.smr, f.allocation, budget, f.cp);
      EXPECT_EQ(budget, left);
      for (std::int32_t ch = 0; ch < r.channels; ++ch) {
        for (std::int32_t sb = 0; sb < 32; ++sb) {
          ASSERT_EQ(f.allocation[ch][sb], want[ch][sb]) << ch << " " << sb;
        }
      }
    }
  }
}

// The Layer II distribution as a plain scan of every entry per step, in
// channel-major, subband order with a strict less-than below 999999.
// Returns the bits left of frame_bits.
std::int32_t layer2_distribute_by_scan(const frame_fixture& f, std::int32_t frame_bits,
                                       allocation_rows& allocation) {
  const coding_params& cp = f.cp;
  const layer2_alloc_table& t = *cp.alloc_table;
  auto snr = [&](std::int32_t sb, std::uint32_t i) {
    return i == 0 ? f.ac.snr_table[0] : f.ac.snr_table[t[sb][i].quant_class + 1];
  };
  auto sample_bits = [&](std::int32_t sb, std::uint32_t i) {
    if (i == 0 || i > 15) return 0;
    return static_cast<std::int32_t>(12 * t[sb][i].group * t[sb][i].bits);
  };
  std::int32_t available = frame_bits - f.ac.crc_bits - f.ac.header_bits;
  for (std::int32_t sb = 0; sb < cp.sblimit; ++sb) {
    available -= (sb < cp.bound ? cp.channels : 1) * static_cast<std::int32_t>(t[sb][0].bits);
  }
  double mnr[2][32];
  bool closed[2][32] = {};
  for (auto& row_a : allocation) {
    for (std::uint32_t& a : row_a) a = 0;
  }
  for (std::int32_t ch = 0; ch < cp.channels; ++ch) {
    for (std::int32_t sb = 0; sb < cp.sblimit; ++sb) mnr[ch][sb] = snr(sb, 0) - f.smr[ch][sb];
  }
  std::int32_t spent = 0;
  for (;;) {
    double best = 999999.0;
    std::int32_t c = -1;
    std::int32_t s = -1;
    for (std::int32_t ch = 0; ch < cp.channels; ++ch) {
      for (std::int32_t sb = 0; sb < cp.sblimit; ++sb) {
        if (!closed[ch][sb] && mnr[ch][sb] < best) {
          best = mnr[ch][sb];
          c = ch;
          s = sb;
        }
      }
    }
    if (c < 0) break;
    const bool shared = cp.channels == 2 && s >= cp.bound;
    const std::uint32_t i = allocation[c][s];
    std::int32_t cost = sample_bits(s, i + 1) - sample_bits(s, i);
    if (i == 0) {
      cost += 2 + 6 * scf_per_scfsi[f.scfsi[c][s]];
      if (shared) cost += 2 + 6 * scf_per_scfsi[f.scfsi[1 - c][s]];
    }
    if (spent + cost > available) {
      closed[c][s] = true;
    } else {
      spent += cost;
      allocation[c][s] = i + 1;
      mnr[c][s] = snr(s, i + 1) - f.smr[c][s];
      closed[c][s] = i + 1 >= (1u << t[s][0].bits) - 1;
    }
    if (shared) {
      allocation[1 - c][s] = allocation[c][s];
      closed[1 - c][s] = closed[c][s];
      mnr[1 - c][s] = snr(s, allocation[c][s]) - f.smr[1 - c][s];
    }
  }
  return available - spent;
}

// The distribution against the scan on seeded frames with frequent ties,
// infinite and NaN SMR values and random SCFSI codes, on every table, in
// mono, stereo and joint stereo, over a range of budgets.
TEST(Layer2Distribute, MatchesAScanOfEveryEntry) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double levels[] = {-20.0, -3.0, 0.0, 4.0, 7.0, 12.0, 20.0, 35.0, 60.0};
  struct row {
    std::int32_t table, channels, coded_mode, bound;
  };
  const row rows[] = {{0, 1, 3, 27}, {0, 2, 0, 27}, {1, 2, 1, 8},  {2, 2, 0, 8},
                      {3, 2, 1, 4},  {0, 2, 1, 16}, {3, 1, 3, 12}, {1, 2, 1, 12}};
  std::mt19937 rng(12);
  for (const row& r : rows) {
    for (std::int32_t trial = 0; trial < 60; ++trial) {
      SCOPED_TRACE(::testing::Message() << "table " << r.table << " bound " << r.bound
                                        << " channels " << r.channels << " trial " << trial);
      frame_fixture f = layer2_frame(r.table, r.channels, r.coded_mode, trial % 2);
      f.cp.bound = r.bound;
      for (std::int32_t ch = 0; ch < 2; ++ch) {
        for (std::int32_t sb = 0; sb < 32; ++sb) {
          const std::uint32_t pick = rng() % 64;
          double x = pick == 0 ? inf : pick == 1 ? -inf : pick == 2 ? nan : levels[pick % 9];
          if (pick % 5 == 3) x += 0.25 * static_cast<double>(rng() % 8);
          f.smr[ch][sb] = x;
          f.scfsi[ch][sb] = rng() % 4;
        }
      }
      const std::int32_t frame_bits = 300 + static_cast<std::int32_t>(rng() % 9000);
      allocation_rows want{};
      const std::int32_t left = layer2_distribute_by_scan(f, frame_bits, want);
      std::int32_t budget = frame_bits;
      layer2_distribute(f.ac, f.smr, f.scfsi, f.allocation, budget, f.cp);
      EXPECT_EQ(budget, left);
      for (std::int32_t ch = 0; ch < r.channels; ++ch) {
        for (std::int32_t sb = 0; sb < 32; ++sb) {
          ASSERT_EQ(f.allocation[ch][sb], want[ch][sb]) << ch << " " << sb;
        }
      }
    }
  }
}

// The bound search against the estimates at every bound, on seeded frames
// with SMR values from a few levels (ties between the channels), infinite
// and NaN values, random SCFSI codes and budgets on and around each bound's
// estimate: the highest bound whose estimate fits, else mode extension 0.
TEST(JointStereo, BoundSearchMatchesTheEstimates) {
  // The search relies on the SNR rising with the index in every subband.
  for (const layer2_alloc_table& t : layer2_alloc_tables) {
    for (const auto& row : t) {
      for (std::uint32_t i = 2; i < 16 && row[i].steps != 0; ++i) {
        ASSERT_GT(row[i].quant_class, row[i - 1].quant_class);
      }
    }
  }
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double levels[] = {-20.0, -3.0, 0.0, 6.0, 7.0, 15.0, 25.28, 40.0, 95.0};
  std::mt19937 rng(13);
  for (std::int32_t layer = 1; layer <= 2; ++layer) {
    for (std::int32_t trial = 0; trial < 300; ++trial) {
      SCOPED_TRACE(::testing::Message() << "layer " << layer << " trial " << trial);
      frame_fixture f = layer == 1
                            ? layer1_frame(2, 1, trial % 2)
                            : layer2_frame(static_cast<std::int32_t>(trial % 4), 2, 1, trial % 2);
      for (std::int32_t ch = 0; ch < 2; ++ch) {
        for (std::int32_t sb = 0; sb < 32; ++sb) {
          const std::uint32_t pick = rng() % 40;
          f.smr[ch][sb] = pick == 0 ? inf : pick == 1 ? -inf : pick == 2 ? nan : levels[pick % 9];
          f.scfsi[ch][sb] = rng() % 4;
        }
        if (trial % 3 == 0) {
          for (std::int32_t sb = 0; sb < 32; ++sb) f.smr[1][sb] = f.smr[0][sb];
        }
      }
      // The estimate at every bound, from the highest.
      const std::int32_t top = layer == 1 ? 32 : f.cp.sblimit;
      const std::int32_t bounds[5] = {top, 16, 12, 8, 4};
      std::int32_t estimate[5];
      for (std::int32_t b = 0; b < 5; ++b) {
        f.cp.bound = bounds[b];
        estimate[b] = layer == 1 ? test::layer1_noise_free_bits(f.smr, f.cp)
                                 : test::layer2_noise_free_bits(f.ac, f.smr, f.scfsi, f.cp);
      }
      std::int32_t budget = estimate[rng() % 5] + static_cast<std::int32_t>(rng() % 3) - 1;
      std::int32_t want = 4;  // nothing fits: mode extension 0
      for (std::int32_t b = 0; b < 5; ++b) {
        if (estimate[b] <= budget) {
          want = b;
          break;
        }
      }
      f.cp.bound = 7;
      if (layer == 1) {
        layer1_allocate(f.ac, f.smr, f.allocation, budget, f.cp);
      } else {
        layer2_allocate(f.ac, f.smr, f.scfsi, f.allocation, budget, f.cp);
      }
      EXPECT_EQ(f.header.mode, want == 0 ? 0 : 1);
      EXPECT_EQ(f.header.mode_extension, want == 0 ? 0 : 4 - want);
      EXPECT_EQ(f.cp.bound, bounds[want]);
    }
  }
}

// -------------------------------------------------------------- quantisers

TEST(Layer2SampleCode, Mappings) {
  const double inf = std::numeric_limits<double>::infinity();
  struct row {
    double x;
    std::uint32_t q, steps, code;
  };
  const row rows[] = {
      {-1.0, 0, 3, 0},
      {-0.34, 0, 3, 0},
      {-0.33, 0, 3, 1},
      {0.33, 0, 3, 1},
      {0.34, 0, 3, 2},
      {0.999, 0, 3, 2},
      {1.0, 0, 3, 2},
      {0.0, 1, 5, 2},
      {-1.0, 1, 5, 0},
      {1.0, 1, 5, 4},
      {-1.0, 3, 9, 0},
      {1.0, 3, 9, 8},
      {0.0, 16, 65535, 32767},
      {1.0, 16, 65535, 65534},
      {0.9999, 2, 7, 6},
      // Outside -1 .. 1 and non-finite: the nearest end code.
      {-1.5, 0, 3, 0},
      {-1e300, 4, 15, 0},
      {1e300, 4, 15, 14},
      {inf, 4, 15, 14},
      {-inf, 4, 15, 0},
      {std::numeric_limits<double>::quiet_NaN(), 4, 15, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.x << " steps " << r.steps);
    EXPECT_EQ(test::layer2_sample_code(r.x, r.q, r.steps), r.code);
  }
}

TEST(Layer1SampleCode, Mappings) {
  const double inf = std::numeric_limits<double>::infinity();
  struct row {
    double x;
    std::uint32_t n, code;
  };
  const row rows[] = {
      {-1.0, 1, 0},     {0.0, 1, 1},
      {0.5, 1, 2},      {1.0, 1, 2},             // all-ones 3 clamped
      {-1.0, 9, 0},     {1.0 / 1023.0, 9, 511},  // exact powers of two would give 512
      {1.0, 9, 1022},                            // all-ones 1023 clamped
      {1.0, 11, 4094},                           // already valid
      {1.0, 14, 32766}, {-3.0, 4, 0},
      {5.0, 4, 30},     {1e300, 4, 30},
      {-1e300, 4, 0},   {inf, 4, 30},
      {-inf, 4, 0},     {std::numeric_limits<double>::quiet_NaN(), 4, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.x << " n " << r.n);
    EXPECT_EQ(test::layer1_sample_code(r.x, layer1_quant_a[r.n - 1], layer1_quant_b[r.n - 1], r.n),
              r.code);
  }
}

TEST(Layer1SampleCode, MonotoneWithInvertedSignBit) {
  for (std::uint32_t n = 1; n <= 14; ++n) {
    SCOPED_TRACE(n);
    const std::uint32_t top = 1u << n;
    std::uint32_t prev = 0;
    for (int k = -4000; k < 4000; ++k) {
      const double x = k / 4000.0;
      const std::uint32_t c =
          test::layer1_sample_code(x, layer1_quant_a[n - 1], layer1_quant_b[n - 1], n);
      ASSERT_GE(c, prev) << x;
      ASSERT_LE(c, 2 * top - 2) << x;
      // The sign bit turns over at the middle level, x = 1 / (2^(n+1) - 1).
      const double middle = 1.0 / static_cast<double>(2 * top - 1);
      if (x < middle - 0.001) {
        ASSERT_EQ(c & top, 0u) << x;
      }
      if (x > middle + 0.001) {
        ASSERT_EQ(c & top, top) << x;
      }
      prev = c;
    }
  }
}

TEST(Layer2Quantise, CodesPerChannelJointAndZeroFromSblimit) {
  frame_fixture f = layer2_frame(3, 2, 1);  // sblimit 12, bound 4
  for (double& r : f.ac.scale_reciprocal) r = 1.0;
  f.ac.scale_reciprocal[5] = 2.0;
  static subband_rows samples;
  static subband_block joint;
  static scalefactor_rows sf;
  static scalefactor_block joint_sf;
  static sample_code_rows codes;
  for (int p = 0; p < 3; ++p) {
    for (int b = 0; b < 12; ++b) {
      for (int s = 0; s < 32; ++s) {
        samples[0][p][b][s] = 0.25;
        samples[1][p][b][s] = -0.5;
        joint[p][b][s] = 0.9;
        for (int c = 0; c < 2; ++c) codes[c][p][b][s] = 777;
      }
    }
    for (int s = 0; s < 32; ++s) {
      sf[0][p][s] = 5;  // x = 0.5 in channel 0
      sf[1][p][s] = 0;
      joint_sf[p][s] = 0;
    }
  }
  f.allocation[0][0] = 1;  // 3 steps
  f.allocation[1][0] = 2;  // 5 steps
  f.allocation[0][6] = 1;  // shared
  f.allocation[1][6] = 1;
  layer2_quantise(f.ac, sf, samples, joint_sf, joint, f.allocation, codes, f.cp);
  for (int p = 0; p < 3; ++p) {
    for (int b = 0; b < 12; ++b) {
      SCOPED_TRACE(testing::Message() << p << " " << b);
      EXPECT_EQ(codes[0][p][b][0], 2u);    // (1.5) x 1.5
      EXPECT_EQ(codes[1][p][b][0], 1u);    // (0.5) x 2.5
      EXPECT_EQ(codes[0][p][b][1], 777u);  // no allocation: untouched
      EXPECT_EQ(codes[0][p][b][6], 2u);    // joint sample 0.9
      EXPECT_EQ(codes[1][p][b][6], 777u);  // only channel 0 from the bound
      for (int s = 12; s < 32; ++s) {
        EXPECT_EQ(codes[0][p][b][s], 0u);
        EXPECT_EQ(codes[1][p][b][s], 0u);
      }
    }
  }
}

TEST(Layer1Quantise, CodesPerChannelAndJoint) {
  frame_fixture f = layer1_frame(2, 1);  // bound 4
  for (double& r : f.ac.scale_reciprocal) r = 1.0;
  static subband_rows samples;
  static subband_block joint;
  static scalefactor_rows sf;
  static scalefactor_block joint_sf;
  static sample_code_rows codes;
  for (int b = 0; b < 12; ++b) {
    for (int s = 0; s < 32; ++s) {
      samples[0][0][b][s] = 0.5;
      samples[1][0][b][s] = -1.0;
      joint[0][b][s] = 0.0;
      for (int c = 0; c < 2; ++c) codes[c][0][b][s] = 777;
    }
  }
  f.allocation[0][0] = 1;
  f.allocation[1][0] = 9;
  f.allocation[0][20] = 1;
  f.allocation[1][20] = 1;
  layer1_quantise(f.ac, sf, samples, joint_sf, joint, f.allocation, codes, f.cp);
  for (int b = 0; b < 12; ++b) {
    EXPECT_EQ(codes[0][0][b][0], 2u);
    EXPECT_EQ(codes[1][0][b][0], 0u);
    EXPECT_EQ(codes[0][0][b][1], 777u);
    EXPECT_EQ(codes[0][0][b][20], 1u);  // joint sample 0
    EXPECT_EQ(codes[1][0][b][20], 777u);
  }
}

}  // namespace
}  // namespace mpaenc
