// SPDX-License-Identifier: BSD-2-Clause
// Model 1's component lists: the walks end at any negative link, positions of
// non-tonal components stay on lines of line_records, and over many random
// and adversarial spectra the lists stay acyclic and every result finite.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "alloc/coding_params.h"
#include "common/frame_arrays.h"
#include "model1_spectra.h"
#include "mpaenc/mpaenc.h"
#include "psycho/model1.h"
#include "psycho/model1_state.h"
#include "psycho/model1_steps.h"
#include "support/kernel_sets.h"

namespace mpaenc {
namespace {

void flat_spectrum(model1_state& st, double floor_db) {
  for (line_record& lr : st.line_records) {
    lr.level = floor_db;
    lr.kind = line_unmarked;
    lr.link = -100;
  }
}

// The nodes of a list in order; fails when a node is out of range or repeats.
std::vector<std::int32_t> walk(const model1_state& st, std::int32_t head) {
  std::vector<std::int32_t> nodes;
  std::vector<bool> seen(512, false);
  for (std::int32_t k = head; k >= 0; k = st.line_records[k].link) {
    EXPECT_LT(k, 512);
    if (k >= 512) break;
    EXPECT_FALSE(seen[static_cast<std::size_t>(k)]) << "line " << k << " linked twice";
    if (seen[static_cast<std::size_t>(k)]) break;
    seen[static_cast<std::size_t>(k)] = true;
    nodes.push_back(k);
  }
  return nodes;
}

// Peaks at lines 60 and 63 in Layer II: 63 is tonal and clears 60, the head of
// the tonal list, which then ends at link -100.
TEST(Model1Lists, ClearedHeadEndsTheTonalList) {
  auto st = std::make_unique<model1_state>();
  test::setup_model1(*st, 2, 1);
  flat_spectrum(*st, 0.0);
  st->line_records[60].level = 40.0;
  st->line_records[63].level = 60.0;
  model1_tonal_components(*st, model1_layer2_layout);
  ASSERT_EQ(st->tonal_list, 60);
  EXPECT_EQ(st->line_records[60].link, -100);
  EXPECT_EQ(st->line_records[60].kind, line_unmarked);
  EXPECT_EQ(st->line_records[63].kind, line_tonal);
  EXPECT_EQ(walk(*st, st->tonal_list), std::vector<std::int32_t>{60});

  // The threshold sees exactly the one-node list.
  st->noise_list = -1;
  model1_global_threshold(*st, false);
  std::vector<double> through_minus_100(st->global_threshold, st->global_threshold + 128);
  st->line_records[60].link = -1;
  model1_global_threshold(*st, false);
  EXPECT_EQ(std::vector<double>(st->global_threshold, st->global_threshold + 128),
            through_minus_100);
  st->line_records[60].link = -100;

  // Decimation stops at -100 too, whether the head stays or goes.
  st->line_records[60].level = 80.0;
  model1_decimate(*st);
  EXPECT_EQ(st->tonal_list, 60);
  st->line_records[60].level = -200.0;
  model1_decimate(*st);
  EXPECT_EQ(st->tonal_list, -100);
  model1_global_threshold(*st, false);
  for (std::int32_t e = 1; e < st->table_size; ++e)
    EXPECT_TRUE(std::isfinite(st->global_threshold[e]));
}

// Layer I at 32 kHz: power at the top of the last band weights its component
// onto line 291, beyond the 256 analysed lines; it takes entry 0 there.
TEST(Model1Lists, Layer1ComponentAboveTheAnalysedLines) {
  auto st = std::make_unique<model1_state>();
  test::setup_model1(*st, 1, 2);
  flat_spectrum(*st, -200.0);
  st->line_records[239].level = 60.0;
  model1_noise_components(*st);
  const std::vector<std::int32_t> nodes = walk(*st, st->noise_list);
  ASSERT_FALSE(nodes.empty());
  EXPECT_EQ(nodes.back(), 291);
  EXPECT_EQ(st->line_records[291].kind, line_non_tonal);
  EXPECT_EQ(st->line_records[291].table_index, 0);
  EXPECT_NEAR(st->line_records[291].level, 60.0, 1e-9);
  model1_decimate(*st);
  EXPECT_EQ(walk(*st, st->noise_list).back(), 291);
  model1_global_threshold(*st, false);
  double thr[32];
  model1_min_thresholds(*st, model1_layer1_layout, 32, thr);
  for (const double t : thr) EXPECT_TRUE(std::isfinite(t));
}

// Tables whose Bark values throw the weighted position far below line 0 or
// far above line 511: it is kept on the first or last line.
TEST(Model1Lists, WeightedPositionOutsideTheLinesIsKeptOnThem) {
  struct row {
    double bark;
    std::vector<std::int32_t> expected;
  };
  // Band 0 is line 1, band 1 lines 2 .. 39.
  for (const row& r : {row{0.0, {1, 0}}, row{100.0, {101, 511}}}) {
    SCOPED_TRACE(r.bark);
    const threshold_entry table[3] = {{0, 0.0, 0.0}, {1, r.bark, 0.0}, {0, 0.0, 0.0}};
    const std::int32_t edges[3] = {1, 2, 40};
    auto st = std::make_unique<model1_state>();
    test::setup_model1(*st, 2, 1);
    model1_use_table(*st, table, 3, edges, 3);
    flat_spectrum(*st, 30.0);
    for (line_record& lr : st->line_records) lr.table_index = 1;
    model1_noise_components(*st);
    EXPECT_EQ(walk(*st, st->noise_list), r.expected);
    model1_decimate(*st);
    model1_global_threshold(*st, false);
    EXPECT_TRUE(std::isfinite(st->global_threshold[1]));
  }
}

using test::all_tables;
using test::make_spectrum;
using test::shape;
using test::table_id;
using test::target_table;

TEST(Model1Lists, PropertyListsStayAcyclicAndResultsFinite) {
  std::uint32_t cases = 0;
  for (const table_id& id : all_tables) {
    const model1_layout& lay = id.layer == 1 ? model1_layer1_layout : model1_layer2_layout;
    for (const shape sh :
         {shape::random, shape::zigzag, shape::peaks, shape::boundaries, shape::same_line}) {
      for (std::uint32_t seed = 1; seed <= 25; ++seed) {
        SCOPED_TRACE(testing::Message() << "layer " << id.layer << " rate " << id.sri << " shape "
                                        << static_cast<int>(sh) << " seed " << seed);
        auto st = std::make_unique<model1_state>();
        test::setup_model1(*st, id.layer, id.sri);
        std::mt19937 rng(seed * 7919u + static_cast<std::uint32_t>(sh));
        target_table custom;
        if (sh == shape::same_line) {
          const std::int32_t target = std::uniform_int_distribution<std::int32_t>(0, 300)(rng);
          custom.install(*st, target);
        }
        make_spectrum(*st, lay, sh, rng);
        model1_line_levels(*st, lay, 0);
        model1_tonal_components(*st, lay);
        for (const std::int32_t t : walk(*st, st->tonal_list)) {
          ASSERT_GE(t, 0);
        }
        model1_noise_components(*st);
        walk(*st, st->tonal_list);
        const std::vector<std::int32_t> noise = walk(*st, st->noise_list);
        for (const std::int32_t t : noise) EXPECT_EQ(st->line_records[t].kind, line_non_tonal);
        // Every band aimed at one line (or its neighbour, off a tonal line).
        if (sh == shape::same_line) {
          EXPECT_LE(noise.size(), 3u);
        }
        model1_decimate(*st);
        walk(*st, st->tonal_list);
        walk(*st, st->noise_list);
        model1_global_threshold(*st, seed % 2 == 0);
        for (std::int32_t e = 1; e < st->table_size; ++e) {
          ASSERT_TRUE(std::isfinite(st->global_threshold[e])) << "entry " << e;
        }
        double thr[32];
        model1_min_thresholds(*st, lay, 32, thr);
        for (std::int32_t s = 0; s < 32; ++s) {
          const double from_scale = 20.0 * std::log10(1e-6 * (s + 1) * 32768.0) - 10.0;
          const double smr = std::max(st->subband_level[0][s], from_scale) - thr[s];
          ASSERT_TRUE(std::isfinite(smr)) << "subband " << s;
        }
        ++cases;
      }
    }
  }
  EXPECT_EQ(cases, 6u * 5u * 25u);
}

// Whole analyses over seeded signals, stereo, several frames each.
TEST(Model1Lists, PropertyWholeFramesGiveFiniteRatios) {
  for (const table_id& id : all_tables) {
    for (std::uint32_t seed = 1; seed <= 4; ++seed) {
      SCOPED_TRACE(testing::Message()
                   << "layer " << id.layer << " rate " << id.sri << " seed " << seed);
      frame_header header{};
      header.layer = id.layer;
      header.bitrate_index = seed % 2 == 0 ? 10 : 5;
      coding_params cp{};
      cp.header = &header;
      cp.channels = 2;
      cp.sblimit = id.layer == 1 ? 32 : 27;
      auto st = std::make_unique<model1_state>();
      test::setup_model1(*st, id.layer, id.sri);
      std::mt19937 rng(seed);
      std::uniform_int_distribution<std::int32_t> sample(-32768, 32767);
      std::uniform_real_distribution<double> u(0.0, 1.0);
      pcm_rows pcm{};
      scale_max_rows scale_max{};
      smr_rows smr{};
      for (std::int32_t frame = 0; frame < 4; ++frame) {
        for (std::int32_t c = 0; c < 2; ++c) {
          for (std::int32_t i = 0; i < 1152; ++i) {
            std::int32_t v = 0;
            switch ((seed + static_cast<std::uint32_t>(frame)) % 4) {
              case 0:
                v = sample(rng);
                break;  // white noise
              case 1:
                v = ((i / (3 + c)) % 2 == 0) ? 32767 : -32768;
                break;  // square waves
              case 2:
                v = i % 97 == 0 ? 32767 : 0;
                break;  // impulses
              default:  // a chord of sines
                v = static_cast<std::int32_t>(8000.0 * (std::sin(0.05 * i) + std::sin(0.31 * i) +
                                                        std::sin(1.7 * i) + std::sin(2.9 * i)));
            }
            pcm[c][i] = static_cast<std::int16_t>(v);
          }
          for (double& m : scale_max[c]) m = u(rng) < 0.1 ? 0.0 : u(rng);
        }
        if (id.layer == 1) {
          model1_layer1(*st, pcm, scale_max, smr, cp);
        } else {
          model1_layer2(*st, pcm, scale_max, smr, cp);
        }
        for (std::int32_t c = 0; c < 2; ++c) {
          for (std::int32_t s = 0; s < cp.sblimit; ++s) {
            ASSERT_TRUE(std::isfinite(smr[c][s]))
                << "frame " << frame << " ch " << c << " sb " << s;
          }
        }
        walk(*st, st->tonal_list);
        walk(*st, st->noise_list);
      }
    }
  }
}

}  // namespace
}  // namespace mpaenc
