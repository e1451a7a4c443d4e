// SPDX-License-Identifier: BSD-2-Clause
// Scale-factor table, index searches, joint samples, maxima and SCFSI.
#include "analysis/scalefactors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

#include "alloc/coding_params.h"
#include "common/tables.h"
#include "support/scalefactor_reference.h"

namespace mpaenc {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

coding_params layout(std::int32_t channels, std::int32_t sblimit) {
  coding_params cp{};
  cp.channels = channels;
  cp.sblimit = sblimit;
  cp.bound = sblimit;
  return cp;
}

TEST(ScalefactorTable, PrintedValuesAndSentinel) {
  struct Row {
    int index;
    double value;
  };
  const Row rows[] = {{0, 2.0},
                      {1, 1.58740105196820},
                      {2, 1.25992104989487},
                      {3, 1.0},
                      {4, 0.79370052598410},
                      {47, 0.00003844973907},
                      {48, 0.00003051757813},  // 2^-15 rounded half up, not exact
                      {57, 0.00000381469727},
                      {61, 0.00000151386361},
                      {62, 0.00000120155435},
                      {63, -1e-20}};
  for (const Row& r : rows) {
    EXPECT_EQ(scalefactor_table[r.index], r.value) << r.index;
  }
  // Every entry is 2^(1 - i/3) to the 14 printed decimals, and the table
  // falls strictly.
  for (int i = 0; i < 63; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(scalefactor_table[i], std::exp2(1.0 - i / 3.0), 5.1e-15);
    EXPECT_GT(scalefactor_table[i], scalefactor_table[i + 1]);
  }
}

// Index of magnitude m by the rule itself, written as a plain scan from the
// top of the table: the largest k with m <= entry k, else 0.
std::uint32_t expected_index(double m) {
  std::uint32_t best = 0;
  for (std::uint32_t k = 0; k < 63; ++k) {
    if (m <= scalefactor_table[k]) {
      best = k;
    }
  }
  return best;
}

TEST(ScalefactorIndex, SearchesAgreeAtEveryEntryAndBetween) {
  for (std::uint32_t k = 0; k < 63; ++k) {
    const double entry = scalefactor_table[k];
    struct Probe {
      double m;
      std::uint32_t index;
    };
    const Probe probes[] = {
        {entry, k},                                        // equal takes the entry's index
        {std::nextafter(entry, inf), k == 0 ? 0 : k - 1},  // just above: next larger entry
        {std::nextafter(entry, 0.0), k},                   // just below: still this entry
    };
    for (const Probe& p : probes) {
      SCOPED_TRACE(::testing::Message() << "k " << k << " m " << p.m);
      EXPECT_EQ(test::scalefactor_index_linear(p.m), p.index);
      EXPECT_EQ(scalefactor_index_binary(p.m), p.index);
      EXPECT_EQ(expected_index(p.m), p.index);
    }
  }
}

TEST(ScalefactorIndex, SearchesAgreeAtTheEnds) {
  struct Probe {
    double m;
    std::uint32_t index;
  };
  const Probe probes[] = {
      {0.0, 62},
      {std::numeric_limits<double>::denorm_min(), 62},
      {1e-300, 62},
      {2.0, 0},
      {std::nextafter(2.0, inf), 0},
      {3.0, 0},
      {1e300, 0},
      {inf, 0},
      // Not a magnitude a signal gives, but it must still index the table.
      {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const Probe& p : probes) {
    SCOPED_TRACE(p.m);
    EXPECT_EQ(test::scalefactor_index_linear(p.m), p.index);
    EXPECT_EQ(scalefactor_index_binary(p.m), p.index);
  }
}

TEST(ScalefactorIndex, SearchesAgreeOnDenseSweep) {
  // Geometric steps of 2^(1/96): four probes per table interval.
  for (int i = -8; i < 63 * 4 + 16; ++i) {
    const double m = std::exp2(1.0 - i / 12.0);
    SCOPED_TRACE(m);
    const std::uint32_t want = expected_index(m);
    EXPECT_EQ(test::scalefactor_index_linear(m), want);
    EXPECT_EQ(scalefactor_index_binary(m), want);
  }
}

struct Frame {
  subband_rows samples{};
  scalefactor_rows sf{};
};

TEST(Layer1Scalefactors, PeakOfTwelveSamplesPerSubband) {
  auto f = std::make_unique<Frame>();
  // Subband sb of channel 0 peaks at entry sb exactly, in block sb % 12 and
  // with alternating sign; channel 1 exceeds 2.0 in subband 5 and is silent
  // elsewhere.
  for (int sb = 0; sb < 32; ++sb) {
    for (int blk = 0; blk < 12; ++blk) {
      f->samples[0][0][blk][sb] = scalefactor_table[sb] * 0.25;
    }
    f->samples[0][0][sb % 12][sb] = (sb % 2 == 0 ? 1.0 : -1.0) * scalefactor_table[sb];
  }
  f->samples[1][0][11][5] = -2.5;
  test::layer1_scalefactors(f->samples, f->sf, 2);
  for (std::uint32_t sb = 0; sb < 32; ++sb) {
    EXPECT_EQ(f->sf[0][0][sb], sb) << sb;
    EXPECT_EQ(f->sf[1][0][sb], sb == 5 ? 0u : 62u) << sb;
  }
}

TEST(Layer1Scalefactors, ZeroSamplesGiveIndex62AndSmallestMaximum) {
  auto f = std::make_unique<Frame>();
  test::layer1_scalefactors(f->samples, f->sf, 2);
  scale_max_rows max{};
  layer1_scale_max(f->sf, layout(2, 32), max);
  for (int ch = 0; ch < 2; ++ch) {
    for (int sb = 0; sb < 32; ++sb) {
      EXPECT_EQ(f->sf[ch][0][sb], 62u);
      EXPECT_EQ(max[ch][sb], 0.00000120155435);
    }
  }
}

TEST(Layer2Scalefactors, ThreePartsBelowSblimitOnly) {
  auto f = std::make_unique<Frame>();
  for (int ch = 0; ch < 2; ++ch) {
    for (int part = 0; part < 3; ++part) {
      for (int sb = 0; sb < 32; ++sb) {
        f->sf[ch][part][sb] = 99;  // marks what is not written
        const int k = (sb + 7 * part + 20 * ch) % 63;
        f->samples[ch][part][(sb + part) % 12][sb] = -scalefactor_table[k];
      }
    }
  }
  f->samples[1][2][3][4] = 7.0;
  test::layer2_scalefactors(f->samples, f->sf, 2, 27);
  for (std::uint32_t ch = 0; ch < 2; ++ch) {
    for (std::uint32_t part = 0; part < 3; ++part) {
      for (std::uint32_t sb = 0; sb < 32; ++sb) {
        SCOPED_TRACE(::testing::Message() << ch << " " << part << " " << sb);
        std::uint32_t want = sb < 27 ? (sb + 7 * part + 20 * ch) % 63 : 99;
        if (ch == 1 && part == 2 && sb == 4) {
          want = 0;
        }
        EXPECT_EQ(f->sf[ch][part][sb], want);
      }
    }
  }
}

TEST(JointSamples, MeanOfChannels) {
  auto f = std::make_unique<Frame>();
  for (int part = 0; part < 3; ++part) {
    for (int blk = 0; blk < 12; ++blk) {
      for (int sb = 0; sb < 32; ++sb) {
        f->samples[0][part][blk][sb] = 0.75 + sb;
        f->samples[1][part][blk][sb] = -0.25 - blk;
      }
    }
  }
  subband_block joint1, joint2;
  for (subband_block* j : {&joint1, &joint2}) {
    for (auto& part : *j) {
      for (auto& blk : part) {
        for (double& v : blk) {
          v = 5.0;  // marks what is not written
        }
      }
    }
  }
  layer1_combine(f->samples, joint1);
  layer2_combine(f->samples, joint2, 8);
  for (int part = 0; part < 3; ++part) {
    for (int blk = 0; blk < 12; ++blk) {
      for (int sb = 0; sb < 32; ++sb) {
        SCOPED_TRACE(::testing::Message() << part << " " << blk << " " << sb);
        const double mean = (0.5 + sb - blk) * 0.5;
        EXPECT_EQ(joint1[part][blk][sb], part == 0 ? mean : 5.0);
        EXPECT_EQ(joint2[part][blk][sb], sb < 8 ? mean : 5.0);
      }
    }
  }
}

TEST(ScaleMax, Layer2SmallestIndexBelowSblimitAndFloorAbove) {
  struct Row {
    std::int32_t channels, sblimit;
  };
  for (const Row r : {Row{1, 27}, Row{2, 27}, Row{2, 30}, Row{1, 8}, Row{2, 12}}) {
    SCOPED_TRACE(::testing::Message() << "channels " << r.channels << " sblimit " << r.sblimit);
    scalefactor_rows sf{};
    for (int ch = 0; ch < 2; ++ch) {
      for (int sb = 0; sb < 32; ++sb) {
        sf[ch][0][sb] = static_cast<std::uint32_t>(10 + sb);
        sf[ch][1][sb] = static_cast<std::uint32_t>(5 + sb + ch);
        sf[ch][2][sb] = static_cast<std::uint32_t>(30 - sb % 7);
      }
    }
    scale_max_rows max;
    for (auto& row : max) {
      for (double& v : row) {
        v = 7.0;  // marks what is not written
      }
    }
    layer2_scale_max(sf, layout(r.channels, r.sblimit), max);
    for (int ch = 0; ch < 2; ++ch) {
      for (int sb = 0; sb < 32; ++sb) {
        SCOPED_TRACE(::testing::Message() << ch << " " << sb);
        if (sb >= r.sblimit) {
          EXPECT_EQ(max[ch][sb], 1e-20);  // both channels, also in mono
        } else if (ch >= r.channels) {
          EXPECT_EQ(max[ch][sb], 7.0);
        } else {
          const int smallest = std::min({10 + sb, 5 + sb + ch, 30 - sb % 7});
          EXPECT_EQ(max[ch][sb], scalefactor_table[smallest]);
        }
      }
    }
  }
}

TEST(ScaleMax, Layer1AllSubbandsOfCodedChannels) {
  for (const std::int32_t channels : {1, 2}) {
    SCOPED_TRACE(channels);
    scalefactor_rows sf{};
    for (int ch = 0; ch < 2; ++ch) {
      for (int sb = 0; sb < 32; ++sb) {
        sf[ch][0][sb] = static_cast<std::uint32_t>(2 * sb - ch + 1 > 62 ? 62 : 2 * sb - ch + 1);
        sf[ch][1][sb] = 0;  // Layer I has one part: these must not count
        sf[ch][2][sb] = 0;
      }
    }
    scale_max_rows max;
    for (auto& row : max) {
      for (double& v : row) {
        v = 7.0;
      }
    }
    layer1_scale_max(sf, layout(channels, 32), max);
    for (int ch = 0; ch < 2; ++ch) {
      for (int sb = 0; sb < 32; ++sb) {
        EXPECT_EQ(max[ch][sb], ch < channels ? scalefactor_table[sf[ch][0][sb]] : 7.0)
            << ch << " " << sb;
      }
    }
  }
}

TEST(ChooseScfsi, PinnedCases) {
  struct Row {
    std::uint32_t in[3];
    std::uint32_t code;
    std::uint32_t out[3];
  };
  const Row rows[] = {
      {{10, 10, 10}, 2, {10, 10, 10}}, {{10, 12, 20}, 1, {10, 10, 20}},
      {{20, 18, 19}, 2, {18, 18, 18}}, {{20, 19, 18}, 2, {18, 18, 18}},
      {{10, 11, 9}, 2, {9, 9, 9}},     {{5, 15, 25}, 0, {5, 15, 25}},
      {{13, 10, 10}, 3, {13, 10, 10}}, {{10, 10, 13}, 2, {10, 10, 10}},
      {{10, 14, 12}, 3, {10, 12, 12}},  // 0x133: parts 1 and 2 share part 2's
      {{0, 62, 0}, 0, {0, 62, 0}},     {{62, 0, 62}, 0, {62, 0, 62}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.in[0] << " " << r.in[1] << " " << r.in[2]);
    // The case sits in channel 1, subband 26, the last coded one; everything
    // else holds zeros, which give code 2 and stay zero.
    scalefactor_rows sf{};
    scfsi_rows scfsi;
    for (auto& row : scfsi) {
      for (std::uint32_t& v : row) {
        v = 9;
      }
    }
    for (int part = 0; part < 3; ++part) {
      sf[1][part][26] = r.in[part];
      sf[1][part][27] = 40 + static_cast<std::uint32_t>(part) * 10;  // not coded
    }
    choose_scfsi(sf, scfsi, layout(2, 27));
    EXPECT_EQ(scfsi[1][26], r.code);
    for (int part = 0; part < 3; ++part) {
      EXPECT_EQ(sf[1][part][26], r.out[part]) << part;
      EXPECT_EQ(sf[1][part][27], 40u + static_cast<std::uint32_t>(part) * 10);
    }
    for (int ch = 0; ch < 2; ++ch) {
      for (int sb = 0; sb < 32; ++sb) {
        if (ch == 1 && sb == 26) {
          continue;
        }
        EXPECT_EQ(scfsi[ch][sb], sb < 27 ? 2u : 9u) << ch << " " << sb;
      }
    }
  }
}

// The choice written out case by case, as the pattern table reads.
std::uint32_t scfsi_by_cases(std::uint32_t (&s)[3]) {
  const auto cls = [](std::int32_t d) {
    return d <= -3 ? 0 : d < 0 ? 1 : d == 0 ? 2 : d <= 2 ? 3 : 4;
  };
  const std::int32_t d0 = static_cast<std::int32_t>(s[0]) - static_cast<std::int32_t>(s[1]);
  const std::int32_t d1 = static_cast<std::int32_t>(s[1]) - static_cast<std::int32_t>(s[2]);
  switch (scfsi_patterns[cls(d0)][cls(d1)]) {
    case 0x122:
      s[2] = s[1];
      return 3;
    case 0x133:
      s[1] = s[2];
      return 3;
    case 0x113:
      s[1] = s[0];
      return 1;
    case 0x111:
      s[1] = s[2] = s[0];
      return 2;
    case 0x222:
      s[0] = s[2] = s[1];
      return 2;
    case 0x333:
      s[0] = s[1] = s[2];
      return 2;
    case 0x444:
      s[0] = s[1] = s[2] = std::min(s[0], s[2]);
      return 2;
    default:
      return 0;
  }
}

// Runs choose_scfsi on every triple of indices 0 .. 62 and calls
// check(s0, s1, s2, code, parts) with the code chosen and the three indices
// left. s1 = 0 .. 31 sit in channel 0, subband s1; s1 = 32 .. 62 in channel
// 1, subband s1 - 32: one call per s0 and s2.
template <typename Check>
void over_all_triples(Check check) {
  for (std::uint32_t s0 = 0; s0 < 63; ++s0) {
    for (std::uint32_t s2 = 0; s2 < 63; ++s2) {
      scalefactor_rows sf{};
      scfsi_rows scfsi{};
      for (std::uint32_t s1 = 0; s1 < 63; ++s1) {
        const int ch = s1 < 32 ? 0 : 1;
        const int sb = static_cast<int>(s1 < 32 ? s1 : s1 - 32);
        sf[ch][0][sb] = s0;
        sf[ch][1][sb] = s1;
        sf[ch][2][sb] = s2;
      }
      choose_scfsi(sf, scfsi, layout(2, 32));
      for (std::uint32_t s1 = 0; s1 < 63; ++s1) {
        const int ch = s1 < 32 ? 0 : 1;
        const int sb = static_cast<int>(s1 < 32 ? s1 : s1 - 32);
        const std::uint32_t parts[3] = {sf[ch][0][sb], sf[ch][1][sb], sf[ch][2][sb]};
        SCOPED_TRACE(::testing::Message() << s0 << " " << s1 << " " << s2);
        check(s0, s1, s2, scfsi[ch][sb], parts);
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }
}

TEST(ChooseScfsi, MatchesTheCasesOverAllTriples) {
  over_all_triples([](std::uint32_t s0, std::uint32_t s1, std::uint32_t s2, std::uint32_t code,
                      const std::uint32_t(&parts)[3]) {
    std::uint32_t want[3] = {s0, s1, s2};
    ASSERT_EQ(code, scfsi_by_cases(want));
    for (int part = 0; part < 3; ++part) ASSERT_EQ(parts[part], want[part]);
  });
}

TEST(ChooseScfsi, SharedIndicesNeverGrowOverAllTriples) {
  // The code names which parts share a scale factor, shared parts hold the
  // smallest of their old indices (the largest scale factor), and no index
  // grows.
  over_all_triples([](std::uint32_t s0, std::uint32_t s1, std::uint32_t s2, std::uint32_t code,
                      const std::uint32_t(&parts)[3]) {
    const std::uint32_t a = parts[0], b = parts[1], c = parts[2];
    switch (code) {
      case 0:
        ASSERT_TRUE(a == s0 && b == s1 && c == s2);
        break;
      case 1:
        ASSERT_TRUE(a == std::min(s0, s1) && b == a && c == s2);
        break;
      case 3:
        ASSERT_TRUE(a == s0 && b == std::min(s1, s2) && c == b);
        break;
      case 2:
        ASSERT_TRUE(a == std::min({s0, s1, s2}) && b == a && c == a);
        break;
      default:
        FAIL() << "code " << code;
    }
  });
}

}  // namespace
}  // namespace mpaenc
