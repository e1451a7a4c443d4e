// SPDX-License-Identifier: BSD-2-Clause
// Model 1 analyses of whole frames and of single steps on prepared spectra.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

#include "alloc/coding_params.h"
#include "common/frame_arrays.h"
#include "mpaenc/mpaenc.h"
#include "psycho/model1.h"
#include "psycho/model1_state.h"
#include "psycho/model1_steps.h"
#include "support/kernel_sets.h"

namespace mpaenc {
namespace {

constexpr double untouched = 12345.0;
constexpr double smallest_scale = 0.00000120155435;  // scalefactor_table[62]

// One stream's layout for driving model 1 alone.
struct stream {
  frame_header header{};
  coding_params cp{};
  std::unique_ptr<model1_state> st = std::make_unique<model1_state>();
  pcm_rows pcm{};
  scale_max_rows scale_max{};
  smr_rows smr{};

  stream(std::int32_t layer, std::int32_t sri, std::int32_t bitrate_index, std::int32_t channels,
         std::int32_t sblimit) {
    header.layer = layer;
    header.bitrate_index = bitrate_index;
    header.sampling_frequency = sri;
    cp.header = &header;
    cp.channels = channels;
    cp.sblimit = sblimit;
    cp.bound = sblimit;
    test::setup_model1(*st, layer, sri);
    for (auto& row : scale_max) {
      for (double& v : row) v = smallest_scale;
    }
    for (auto& row : smr) {
      for (double& v : row) v = untouched;
    }
  }

  void run() {
    if (header.layer == 1) {
      model1_layer1(*st, pcm, scale_max, smr, cp);
    } else {
      model1_layer2(*st, pcm, scale_max, smr, cp);
    }
  }
};

// Values printed to three decimals.
void expect_3(double actual, double printed) { EXPECT_NEAR(actual, printed, 0.0005 + 1e-9); }

// Fills channel 0 with a sine of `cycles` per 1024 samples, continuing from
// sample `start`.
void fill_sine(pcm_rows& pcm, std::int32_t count, double cycles, std::int32_t start,
               double amplitude) {
  for (std::int32_t i = 0; i < count; ++i) {
    pcm[0][i] = static_cast<std::int16_t>(
        std::lround(amplitude * std::sin(2.0 * 3.141592653589793 * cycles * (start + i) / 1024.0)));
  }
}

TEST(Model1Analysis, SilentLayer2AtBothBitRates) {
  // 192 kbit/s (96 per channel) lowers the threshold in quiet by 12 dB; 160
  // (80 per channel) does not, so every ratio is 12 dB lower.
  for (const auto& [bitrate_index, shift] : {std::pair{10, 0.0}, std::pair{9, -12.0}}) {
    SCOPED_TRACE(bitrate_index);
    stream s(2, 1, bitrate_index, 2, 27);
    s.run();
    for (std::int32_t c = 0; c < 2; ++c) {
      for (std::int32_t sb = 0; sb < 32; ++sb) expect_3(s.st->subband_level[c][sb], -97.650);
      expect_3(s.smr[c][0], -30.806 + shift);
      expect_3(s.smr[c][1], -27.956 + shift);
      expect_3(s.smr[c][2], -24.896 + shift);
      for (std::int32_t sb = 24; sb <= 26; ++sb) expect_3(s.smr[c][sb], -94.096 + shift);
      for (std::int32_t sb = 27; sb < 32; ++sb) EXPECT_EQ(s.smr[c][sb], untouched);
    }
    EXPECT_LT(s.st->tonal_list, 0);
  }
}

TEST(Model1Analysis, SilentLinesSitAtTheFloor) {
  stream s(2, 1, 10, 2, 27);
  model1_take_input(*s.st, model1_layer2_layout, 0, s.pcm[0]);
  model1_fft(*s.st, model1_layer2_layout);
  model1_line_levels(*s.st, model1_layer2_layout, 0);
  for (std::int32_t k = 0; k < 512; ++k) expect_3(s.st->line_records[k].level, -109.691);
  model1_tonal_components(*s.st, model1_layer2_layout);
  EXPECT_EQ(s.st->tonal_list, -1);
}

TEST(Model1Analysis, SilentLayer1Mono) {
  stream s(1, 1, 2, 1, 32);
  s.run();
  for (std::int32_t sb = 0; sb < 32; ++sb) expect_3(s.st->subband_level[0][sb], -100.660);
  // The table ends at line 216: subbands 26 and 27 see 68 dB, 28 to 31 the
  // trailing zero entry's 0 dB.
  expect_3(s.smr[0][26], -106.096);
  expect_3(s.smr[0][27], -106.096);
  for (std::int32_t sb = 28; sb < 32; ++sb) expect_3(s.smr[0][sb], -38.096);
  for (std::int32_t sb = 0; sb < 32; ++sb) EXPECT_EQ(s.smr[1][sb], untouched);
}

TEST(Model1Analysis, UntouchedRowsAndSubbands) {
  {
    stream s(2, 1, 4, 2, 8);  // 64 kbit/s stereo: table 2, sblimit 8
    s.run();
    for (std::int32_t c = 0; c < 2; ++c) {
      for (std::int32_t sb = 0; sb < 8; ++sb) EXPECT_NE(s.smr[c][sb], untouched);
      for (std::int32_t sb = 8; sb < 32; ++sb) EXPECT_EQ(s.smr[c][sb], untouched);
    }
  }
  {
    stream s(2, 0, 10, 1, 30);
    s.run();
    for (std::int32_t sb = 0; sb < 30; ++sb) EXPECT_NE(s.smr[0][sb], untouched);
    for (std::int32_t sb = 30; sb < 32; ++sb) EXPECT_EQ(s.smr[0][sb], untouched);
    for (std::int32_t sb = 0; sb < 32; ++sb) EXPECT_EQ(s.smr[1][sb], untouched);
  }
}

TEST(Model1Analysis, FirstFrameSeesZerosThenTheFrame) {
  stream s(2, 1, 10, 1, 27);
  for (std::int32_t i = 0; i < 1152; ++i) s.pcm[0][i] = static_cast<std::int16_t>(i * 29 - 16000);
  model1_take_input(*s.st, model1_layer2_layout, 0, s.pcm[0]);
  for (std::int32_t i = 0; i < 192; ++i) ASSERT_EQ(s.st->m1_fft_input[i], 0.0) << i;
  for (std::int32_t i = 192; i < 1024; ++i) {
    ASSERT_EQ(s.st->m1_fft_input[i], s.pcm[0][i - 192] / 32768.0 * s.st->m1_hann[i]) << i;
  }
  EXPECT_EQ(s.st->m1_offset[0], 0);  // (256 + 1152) mod 1408
  EXPECT_EQ(s.st->m1_offset[1], 256);
  // The next frame starts with the last 192 samples of this one.
  model1_take_input(*s.st, model1_layer2_layout, 0, s.pcm[0]);
  for (std::int32_t i = 0; i < 192; ++i) {
    ASSERT_EQ(s.st->m1_fft_input[i], s.pcm[0][960 + i] / 32768.0 * s.st->m1_hann[i]) << i;
  }

  stream l1(1, 1, 2, 1, 32);
  for (std::int32_t i = 0; i < 384; ++i) l1.pcm[0][i] = static_cast<std::int16_t>(i * 50 - 9000);
  model1_take_input(*l1.st, model1_layer1_layout, 0, l1.pcm[0]);
  for (std::int32_t i = 0; i < 192; ++i) ASSERT_EQ(l1.st->m1_fft_input[i], 0.0) << i;
  for (std::int32_t i = 192; i < 512; ++i) {
    ASSERT_EQ(l1.st->m1_fft_input[i], l1.pcm[0][i - 192] / 32768.0 * l1.st->m1_hann[i]) << i;
  }
  EXPECT_EQ(l1.st->m1_offset[0], 0);  // (256 + 384) mod 640
}

// Runs one frame whole, then the second frame's steps up to the line levels.
void second_frame_levels(stream& s, double cycles) {
  fill_sine(s.pcm, 1152, cycles, 0, 32767.0);
  s.run();
  fill_sine(s.pcm, 1152, cycles, 1152, 32767.0);
  model1_take_input(*s.st, model1_layer2_layout, 0, s.pcm[0]);
  model1_fft(*s.st, model1_layer2_layout);
  model1_line_levels(*s.st, model1_layer2_layout, 0);
}

TEST(Model1Analysis, Sine1500HzGivesTonalComponent) {
  stream s(2, 1, 10, 1, 27);
  second_frame_levels(s, 32.0);  // 1500 Hz at 48 kHz is line 32
  const line_record* lr = s.st->line_records;
  expect_3(lr[31].level, 76.507);
  expect_3(lr[32].level, 82.527);
  expect_3(lr[33].level, 76.507);
  model1_tonal_components(*s.st, model1_layer2_layout);
  EXPECT_EQ(lr[32].kind, line_tonal);
  expect_3(lr[32].level, 84.288);
  EXPECT_EQ(lr[31].level, -200.0);
  EXPECT_EQ(lr[34].level, -200.0);
  model1_noise_components(*s.st);
  model1_decimate(*s.st);
  EXPECT_EQ(lr[32].kind, line_tonal);
  bool listed = false;
  for (std::int32_t t = s.st->tonal_list; t >= 0; t = lr[t].link) listed = listed || t == 32;
  EXPECT_TRUE(listed);
}

TEST(Model1Analysis, Sine93HzMovesBandComponentDown) {
  stream s(2, 1, 10, 1, 27);
  second_frame_levels(s, 2.0);  // 93.75 Hz at 48 kHz is line 2
  model1_tonal_components(*s.st, model1_layer2_layout);
  const line_record* lr = s.st->line_records;
  EXPECT_EQ(s.st->tonal_list, 2);
  EXPECT_EQ(lr[2].kind, line_tonal);
  // Run 0: nothing is cleared around line 2.
  EXPECT_GT(lr[1].level, 0.0);
  EXPECT_GT(lr[3].level, 0.0);
  model1_noise_components(*s.st);
  // Band 0 (line 1) placed its component on line 1; band 1 (line 2 alone,
  // tonal) has none to gather, so its component falls on line 2, moves to
  // line 1 and replaces band 0's, which keeps its single place in the list.
  EXPECT_EQ(s.st->noise_list, 1);
  EXPECT_EQ(lr[1].kind, line_non_tonal);
  EXPECT_EQ(lr[1].level, -200.0);
  EXPECT_GE(lr[1].link, 3);
  std::int32_t seen = 0;
  for (std::int32_t t = s.st->noise_list; t >= 0; t = lr[t].link) seen += t == 1 ? 1 : 0;
  EXPECT_EQ(seen, 1);
}

// Prepares a spectrum of flat `floor_db` lines as the level step leaves it.
void flat_spectrum(model1_state& st, double floor_db) {
  for (line_record& lr : st.line_records) {
    lr.level = floor_db;
    lr.kind = line_unmarked;
    lr.link = -100;
  }
}

TEST(Model1Analysis, CloseTonalPairKeepsTheLouderAndOnTiesTheLower) {
  struct row {
    double low_db, high_db;
    bool low_kept;
  };
  for (const row& r : {row{80.0, 80.0, true}, row{85.0, 80.0, true}, row{80.0, 85.0, false}}) {
    SCOPED_TRACE(testing::Message() << r.low_db << " " << r.high_db);
    auto st = std::make_unique<model1_state>();
    test::setup_model1(*st, 2, 1);
    flat_spectrum(*st, 0.0);
    // Lines 400 and 413 lie 13 lines (beyond the run of 12) but under 0.5 Bark apart.
    st->line_records[400].level = r.low_db;
    st->line_records[413].level = r.high_db;
    model1_tonal_components(*st, model1_layer2_layout);
    ASSERT_EQ(st->line_records[400].kind, line_tonal);
    ASSERT_EQ(st->line_records[413].kind, line_tonal);
    ASSERT_EQ(st->tonal_list, 400);
    ASSERT_EQ(st->line_records[400].link, 413);
    st->noise_list = -1;
    model1_decimate(*st);
    const std::int32_t kept = r.low_kept ? 400 : 413;
    const std::int32_t gone = r.low_kept ? 413 : 400;
    EXPECT_EQ(st->tonal_list, kept);
    EXPECT_EQ(st->line_records[kept].kind, line_tonal);
    EXPECT_EQ(st->line_records[kept].link, -1);
    EXPECT_EQ(st->line_records[gone].kind, line_unmarked);
    EXPECT_EQ(st->line_records[gone].level, -200.0);
  }
}

double plain_db_sum(double a, double b) {
  return 10.0 * std::log10(std::pow(10.0, a / 10.0) + std::pow(10.0, b / 10.0));
}

TEST(Model1Analysis, ComponentAboveTheTableUsesEntryZero) {
  for (const double level : {0.0, -0.01, 60.0}) {
    SCOPED_TRACE(level);
    auto st = std::make_unique<model1_state>();
    test::setup_model1(*st, 2, 1);
    flat_spectrum(*st, -200.0);
    line_record& lr = st->line_records[450];
    ASSERT_EQ(lr.table_index, 0);
    lr = {level, 20, -1, 0};
    st->tonal_list = 450;
    st->noise_list = -1;
    model1_decimate(*st);
    if (level < 0.0) {
      EXPECT_LT(st->tonal_list, 0);
      EXPECT_EQ(lr.kind, line_unmarked);
      continue;
    }
    ASSERT_EQ(st->tonal_list, 450);
    model1_global_threshold(*st, false);
    // It masks as if at 0 Bark: entry 1 (0.463 Bark) lies 0.463 above it.
    const double x = level;
    const double dz = 0.463;
    EXPECT_NEAR(st->global_threshold[1], plain_db_sum(42.10, x - 6.025 - 17.0 * dz), 1e-9);
    // Entries 8 Bark and more above it see only the threshold in quiet.
    for (std::int32_t e = 1; e < st->table_size - 1; ++e) {
      if (st->threshold_table[e].bark >= 8.0) {
        EXPECT_NEAR(st->global_threshold[e], st->threshold_table[e].abs_threshold, 1e-9);
      }
    }
  }
}

// Two channels analysed together give each the values of its own analysis
// alone, frame after frame, whether their inputs are the same (the pair is
// then analysed once) or differ, and across the change between the two.
TEST(Model1Analysis, ChannelsGiveTheirOwnAnalysesAloneSameOrNot) {
  for (const std::int32_t layer : {1, 2}) {
    SCOPED_TRACE(layer);
    const std::int32_t samples = layer == 1 ? 448 : 1152;
    // Stereo 384 / 192 kbit/s and mono at half of it: the same threshold in
    // quiet for every channel.
    stream both(layer, 0, layer == 1 ? 12 : 10, 2, layer == 1 ? 32 : 27);
    std::unique_ptr<stream> alone[2];
    for (auto& a : alone) {
      a = std::make_unique<stream>(layer, 0, layer == 1 ? 6 : 6, 1, layer == 1 ? 32 : 27);
    }
    std::uint32_t noise = 12345;
    // Frames 0-2 the same in both channels, 3-4 one sample apart, 5-9 the
    // same again (the history differs for a frame more).
    for (std::int32_t frame = 0; frame < 10; ++frame) {
      SCOPED_TRACE(frame);
      for (std::int32_t i = 0; i < samples; ++i) {
        noise = noise * 1664525u + 1013904223u;
        const double t = static_cast<double>(frame * samples + i);
        const double v = 8000.0 * std::sin(t * 0.0731) + 3000.0 * std::sin(t * 0.4125) +
                         static_cast<double>(static_cast<std::int32_t>(noise >> 20) - 2048);
        both.pcm[0][i] = both.pcm[1][i] = static_cast<std::int16_t>(std::lround(v));
      }
      if (frame == 3 || frame == 4)
        both.pcm[1][100] = static_cast<std::int16_t>(both.pcm[1][100] ^ 1);
      for (std::int32_t c = 0; c < 2; ++c) {
        for (std::int32_t sb = 0; sb < 32; ++sb) {
          both.scale_max[c][sb] = 0.001 * (sb + 1) * (c + 1);
          alone[c]->scale_max[0][sb] = both.scale_max[c][sb];
        }
        std::copy(std::begin(both.pcm[c]), std::end(both.pcm[c]), std::begin(alone[c]->pcm[0]));
      }
      both.run();
      for (std::int32_t c = 0; c < 2; ++c) {
        alone[c]->run();
        for (std::int32_t sb = 0; sb < 32; ++sb) {
          ASSERT_EQ(both.smr[c][sb], alone[c]->smr[0][sb]) << "channel " << c << " subband " << sb;
          ASSERT_EQ(both.st->subband_level[c][sb], alone[c]->st->subband_level[0][sb]);
        }
      }
    }
  }
}

}  // namespace
}  // namespace mpaenc
