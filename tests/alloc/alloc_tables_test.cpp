// SPDX-License-Identifier: BSD-2-Clause
// Allocation tables, Layer II table choice, joint-stereo bound and the
// per-stream constants.
#include "alloc/alloc_tables.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "alloc/coding_params.h"
#include "common/tables.h"
#include "support/kernel_sets.h"

namespace mpaenc {
namespace {

// Compares the allocation tables with expectations rebuilt here from compact rules, then checks
// the functions that choose a table, give the joint-stereo bound and fill the per-stream
// constants. The helpers supply field widths per subband and steps, grouping and bits per
// quantisation class, and the first test joins them over every entry of the four tables. Later
// tests pin literal step lists and SNR values, so an error shared by helper and table would still
// show. This array holds the number of coded subbands of each table, which the run lengths in
// expected_nbal must add up to.
constexpr std::int32_t expected_sblimit[4] = {27, 30, 8, 12};

// nbal of every coded subband, by table, from Tables B.2a .. B.2d.
std::vector<std::uint32_t> expected_nbal(std::int32_t table) {
  std::vector<std::uint32_t> v;
  auto add = [&v](int count, std::uint32_t nbal) { v.insert(v.end(), count, nbal); };
  if (table <= 1) {
    // Subbands 0 to 2 and 3 to 10 have the same width but are separate runs because their step
    // lists differ (low_ab and mid_ab below).
    add(3, 4);
    add(8, 4);
    add(12, 3);
    // Tables 0 and 1 differ only in the length of this last run: 3 + 8 + 12 + 4 = 27 subbands
    // against 30.
    add(table == 0 ? 4 : 7, 2);
  } else {
    add(2, 4);
    add(table == 2 ? 6 : 10, 3);
  }
  return v;
}

// Quantisation class of a step count, from the class list of ISO/IEC 11172-3.
struct class_row {
  // group is the number of codewords that carry three consecutive samples: 1 when they are packed
  // into one, 3 when each has its own. bits is the size of one codeword.
  std::uint32_t steps, group, bits;
};
class_row class_of(std::uint32_t q) {
  switch (q) {
    case 0:
      return {3, 1, 5};
    case 1:
      return {5, 1, 7};
    case 2:
      return {7, 3, 3};
    case 3:
      return {9, 1, 10};
    default:
      // From class 4 on the class number is also the codeword size: class 4 has 15 steps in 4
      // bits, class 16 has 65535 steps in 16 bits.
      return {(1u << q) - 1, 3, q};
  }
}

TEST(AllocTables, EveryEntryAgreesWithItsClassAndTable) {
  for (std::int32_t t = 0; t < 4; ++t) {
    SCOPED_TRACE(t);
    const layer2_alloc_table& tab = layer2_alloc_tables[t];
    const auto nbal = expected_nbal(t);
    ASSERT_EQ(static_cast<std::int32_t>(nbal.size()), expected_sblimit[t]);
    for (std::int32_t sb = 0; sb < 32; ++sb) {
      SCOPED_TRACE(sb);
      const std::uint32_t width = sb < expected_sblimit[t] ? nbal[static_cast<std::size_t>(sb)] : 0;
      const alloc_entry& e0 = tab[sb][0];
      EXPECT_EQ(e0.steps, 0u);
      // Entry 0 means no allocation, and its bits member holds the width of the subband's
      // allocation field instead of a codeword size.
      EXPECT_EQ(e0.bits, width);
      EXPECT_EQ(e0.group, 0u);
      EXPECT_EQ(e0.quant_class, 0u);
      // Highest usable index: 15, 7 or 3 for widths 4, 3 and 2. It is 0 for an uncoded subband, so
      // there every entry from 1 on must be blank.
      const std::uint32_t used = width == 0 ? 0 : (1u << width) - 1;
      std::uint32_t prev_steps = 0;
      for (std::uint32_t i = 1; i < 16; ++i) {
        SCOPED_TRACE(i);
        const alloc_entry& e = tab[sb][i];
        if (i > used) {
          EXPECT_EQ(e.steps | e.bits | e.group | e.quant_class, 0u);
          continue;
        }
        // Must stop the test on failure, since the class is used below as a shift count and as an
        // index into half_steps, whose class 16 entry is the highest one tested here.
        ASSERT_LE(e.quant_class, 16u);
        const class_row c = class_of(e.quant_class);
        EXPECT_EQ(e.steps, c.steps);
        EXPECT_EQ(e.group, c.group);
        EXPECT_EQ(e.bits, c.bits);
        EXPECT_GT(e.steps, prev_steps);
        prev_steps = e.steps;
        // A codeword holds its samples: steps^3 (grouped) or steps levels.
        const std::uint64_t levels =
            e.group == 1 ? std::uint64_t{e.steps} * e.steps * e.steps : std::uint64_t{e.steps};
        EXPECT_LE(levels, std::uint64_t{1} << e.bits);
        // One bit less would not be enough, so the codeword size is the smallest possible: 3 steps
        // grouped give 27 levels, above 16 and within 32.
        EXPECT_GT(levels, std::uint64_t{1} << (e.bits - 1));
        EXPECT_EQ(half_steps[e.quant_class] * 2.0, static_cast<double>(e.steps));
      }
    }
  }
}

TEST(AllocTables, StepListsOfTheSubbandRanges) {
  struct row {
    std::int32_t table, sb;
    std::vector<std::uint32_t> steps;
  };
  const std::vector<std::uint32_t> low_ab = {3,    7,    15,   31,   63,    127,   255,  511,
                                             1023, 2047, 4095, 8191, 16383, 32767, 65535};
  const std::vector<std::uint32_t> mid_ab = {3,   5,   7,    9,    15,   31,   63,   127,
                                             255, 511, 1023, 2047, 4095, 8191, 65535};
  const std::vector<std::uint32_t> high_ab = {3, 5, 7, 9, 15, 31, 65535};
  const std::vector<std::uint32_t> top_ab = {3, 5, 65535};
  const std::vector<std::uint32_t> low_cd = {3,   5,    9,    15,   31,   63,    127,  255,
                                             511, 1023, 2047, 4095, 8191, 16383, 32767};
  const std::vector<std::uint32_t> high_cd = {3, 5, 9, 15, 31, 63, 127};
  // Mostly samples the first and last subband of each range, where a range boundary off by one
  // would show.
  const std::vector<row> rows = {
      {0, 0, low_ab},   {0, 2, low_ab},  {0, 3, mid_ab},  {0, 10, mid_ab},  {0, 11, high_ab},
      {0, 22, high_ab}, {0, 23, top_ab}, {0, 26, top_ab}, {1, 2, low_ab},   {1, 10, mid_ab},
      {1, 22, high_ab}, {1, 29, top_ab}, {2, 0, low_cd},  {2, 1, low_cd},   {2, 2, high_cd},
      {2, 7, high_cd},  {3, 1, low_cd},  {3, 2, high_cd}, {3, 11, high_cd},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << "table " << r.table << " subband " << r.sb);
    std::vector<std::uint32_t> got;
    // A zero step count ends a short list; the 15-entry lists have no such end mark and stop at i
    // = 16.
    for (std::uint32_t i = 1; i < 16 && layer2_alloc_tables[r.table][r.sb][i].steps != 0; ++i) {
      got.push_back(layer2_alloc_tables[r.table][r.sb][i].steps);
    }
    EXPECT_EQ(got, r.steps);
  }
}

TEST(AllocTables, PinnedClassTables) {
  // Indexed by class + 1, with 0 dB for no allocation in front, hence 18 values for 17 classes.
  const double snr2[18] = {0.00,  7.00,  11.00, 16.00, 20.84, 25.28, 31.59, 37.75, 43.84,
                           49.89, 55.93, 61.96, 67.98, 74.01, 80.03, 86.05, 92.01, 98.01};
  for (int i = 0; i < 18; ++i) EXPECT_EQ(layer2_snr_table[i], snr2[i]) << i;
  // Layer I: the Layer II table without the 5- and 9-step entries.
  std::vector<double> snr1;
  for (int i = 0; i < 18; ++i) {
    if (i != 2 && i != 4) snr1.push_back(layer2_snr_table[i]);
  }
  // Removing two of 18 leaves 16; dropping the 65535-step value as well makes 92.01 dB the last
  // one.
  snr1.pop_back();  // 15 entries: allocation indices 0 .. 14
  for (int i = 0; i < 15; ++i) EXPECT_EQ(layer1_snr_table[i], snr1[static_cast<std::size_t>(i)]);
  EXPECT_EQ(scf_per_scfsi[0], 3);
  EXPECT_EQ(scf_per_scfsi[1], 2);
  EXPECT_EQ(scf_per_scfsi[2], 1);
  EXPECT_EQ(scf_per_scfsi[3], 2);
  EXPECT_EQ(half_steps[0], 1.5);
  EXPECT_EQ(half_steps[16], 32767.5);
}

TEST(AllocTables, LayerOneCoefficientsAreTheNineDecimalValues) {
  // Exact powers of two up to n = 8, the rounded nine-decimal values after.
  for (int n = 1; n <= 8; ++n) {
    SCOPED_TRACE(n);
    // A power of two is exact in a double, so equality is a fair test: n = 1 gives 0.75 and -0.25.
    const double p = 1.0 / static_cast<double>(1 << (n + 1));
    EXPECT_EQ(layer1_quant_a[n - 1], 1.0 - p);
    EXPECT_EQ(layer1_quant_b[n - 1], -p);
  }
  EXPECT_EQ(layer1_quant_a[8], 0.999023438);
  EXPECT_EQ(layer1_quant_b[8], -0.000976563);
  // Guards against replacing the rounded constants by computed ones: the exact value is
  // 0.9990234375, and the difference can change a sample's code.
  EXPECT_NE(layer1_quant_a[8], 1.0 - 1.0 / 1024.0);
  EXPECT_NE(layer1_quant_b[8], -1.0 / 1024.0);
  EXPECT_EQ(layer1_quant_a[9], 0.999511719);
  EXPECT_EQ(layer1_quant_b[9], -0.000488281);
  EXPECT_EQ(layer1_quant_a[10], 0.999755859);
  EXPECT_EQ(layer1_quant_b[10], -0.000244141);
  EXPECT_EQ(layer1_quant_a[11], 0.999877930);
  EXPECT_EQ(layer1_quant_b[11], -0.000122070);
  EXPECT_EQ(layer1_quant_a[12], 0.999938965);
  EXPECT_EQ(layer1_quant_b[12], -0.000061035);
  EXPECT_EQ(layer1_quant_a[13], 0.999969482);
  EXPECT_EQ(layer1_quant_b[13], -0.000030518);
}

coding_params fresh_params(std::int32_t channels) {
  coding_params cp{};
  // No table has number -1, so the first choice always counts as a change. Left at 0, a choice of
  // table 0 would look already made and the layout would stay unset.
  cp.table_number = -1;
  cp.channels = channels;
  return cp;
}

TEST(ChooseAllocTable, EdgeRows) {
  struct row {
    // khz_index runs 0 = 44.1 kHz, 1 = 48 kHz, 2 = 32 kHz, which is not ascending order.
    std::int32_t khz_index, channels, kbps, table, sblimit;
  };
  const row rows[] = {
      {1, 2, 112, 0, 27},  // 48 kHz, 56 per channel
      {1, 2, 96, 2, 8},    // 48 kHz, 48 per channel
      {0, 2, 192, 1, 30},  // 44.1 kHz, 96 per channel
      {0, 2, 160, 0, 27},  // 44.1 kHz, 80 per channel
      {0, 2, 96, 2, 8},    // 44.1 kHz, 48 per channel
      {2, 2, 96, 3, 12},   // 32 kHz, 48 per channel
      {2, 1, 96, 1, 30},   // 32 kHz mono
      {1, 1, 96, 0, 27},   // 48 kHz mono
      {0, 2, 56, 2, 8},    // 28 per channel: integer division
      {1, 2, 384, 0, 27},  // 48 kHz, 192 per channel
      {2, 2, 32, 3, 12},  {0, 1, 384, 1, 30},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.khz_index << " " << r.channels << " " << r.kbps);
    coding_params cp = fresh_params(r.channels);
    choose_alloc_table(cp, r.kbps, r.khz_index);
    EXPECT_EQ(cp.table_number, r.table);
    EXPECT_EQ(cp.sblimit, r.sblimit);
    // Compares addresses: the parameters must point at the shared table itself.
    EXPECT_EQ(cp.alloc_table, &layer2_alloc_tables[r.table]);
  }
}

TEST(ChooseAllocTable, EveryLayerTwoRateAgreesWithTheSummary) {
  // 48 kHz: table 0 from 56 per channel, 2 below. 44.1 kHz: 2 up to 48,
  // 0 from 56 to 80, 1 from 96. 32 kHz: 3 up to 48, 0 from 56 to 80, 1 from 96.
  for (std::int32_t khz_index = 0; khz_index < 3; ++khz_index) {
    for (std::int32_t channels = 1; channels <= 2; ++channels) {
      for (std::int32_t code = 1; code <= 14; ++code) {
        const std::int32_t kbps = bitrate_table[2][code];
        const std::int32_t per = kbps / channels;
        std::int32_t want = 0;
        if (khz_index == 1) {
          // At 48 kHz table 1 is never chosen, however high the rate: 384 kbit/s in stereo is 192
          // per channel and still table 0.
          want = per >= 56 ? 0 : 2;
        } else if (per <= 48) {
          want = khz_index == 0 ? 2 : 3;
        } else {
          want = per <= 80 ? 0 : 1;
        }
        SCOPED_TRACE(testing::Message() << khz_index << " " << channels << " " << kbps);
        coding_params cp = fresh_params(channels);
        choose_alloc_table(cp, kbps, khz_index);
        EXPECT_EQ(cp.table_number, want);
      }
    }
  }
}

TEST(ChooseAllocTable, SameChoiceLeavesTheLayoutAlone) {
  coding_params cp = fresh_params(2);
  choose_alloc_table(cp, 192, 1);
  ASSERT_EQ(cp.table_number, 0);
  cp.sblimit = 5;  // marker: only a new table number rewrites it
  // 192 and 224 kbit/s in stereo are 96 and 112 per channel, both table 0 at 48 kHz; the later 64
  // gives 32 per channel and moves to table 2.
  choose_alloc_table(cp, 224, 1);
  EXPECT_EQ(cp.sblimit, 5);
  choose_alloc_table(cp, 64, 1);
  EXPECT_EQ(cp.table_number, 2);
  EXPECT_EQ(cp.sblimit, 8);
}

TEST(StereoBound, BothLayers) {
  for (std::int32_t layer = 1; layer <= 2; ++layer) {
    // The bound is 4 x (mode extension + 1), the same for both layers.
    EXPECT_EQ(stereo_bound(layer, 0), 4);
    EXPECT_EQ(stereo_bound(layer, 1), 8);
    EXPECT_EQ(stereo_bound(layer, 2), 12);
    EXPECT_EQ(stereo_bound(layer, 3), 16);
  }
}

TEST(InstallAllocConstants, ByLayerAndCrc) {
  struct row {
    std::int32_t layer, crc_state, crc_bits;
    const double* snr;
  };
  // The last two rows go beyond the usual values: crc_state 7 counts as protection on, and layer 3
  // gets the Layer II SNR table.
  const row rows[] = {{1, 0, 0, layer1_snr_table},  {1, 1, 16, layer1_snr_table},
                      {2, 0, 0, layer2_snr_table},  {2, 1, 16, layer2_snr_table},
                      {2, 7, 16, layer2_snr_table}, {3, 0, 0, layer2_snr_table}};
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.layer << " " << r.crc_state);
    mpeg_a_settings s{};
    s.layer = r.layer;
    s.crc_state = r.crc_state;
    alloc_constants ac{};
    // A wrong value placed beforehand, so the check for 1.0 shows that set-up really writes the
    // reciprocals.
    ac.scale_reciprocal[3] = 42.0;
    test::setup_alloc(ac, s);
    EXPECT_EQ(ac.header_bits, 32);
    EXPECT_EQ(ac.crc_bits, r.crc_bits);
    EXPECT_EQ(ac.snr_table, r.snr);
    EXPECT_EQ(ac.quant_a, layer1_quant_a);
    EXPECT_EQ(ac.quant_b, layer1_quant_b);
    EXPECT_EQ(ac.scale_reciprocal[3], 1.0);  // 1 / scalefactor_table[3]
  }
}

}  // namespace
}  // namespace mpaenc
