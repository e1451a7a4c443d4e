// SPDX-License-Identifier: BSD-2-Clause
// Analysis of model 2: against the textbook oracle, silence, the first
// analyses, the age sequences and extreme inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "model2_reference.h"
#include "psycho/m2_tables.h"
#include "psycho/model2.h"
#include "psycho/model2_state.h"
#include "support/kernel_sets.h"

namespace mpaenc {
namespace {

using signal = std::vector<std::int16_t>;
using ratios = std::array<double, 32>;

std::unique_ptr<model2_state> set_up(std::int32_t rate, std::int32_t layer) {
  auto st = std::make_unique<model2_state>();
  hartley_setup(*st, 1024);
  test::setup_model2(*st, rate, layer);
  return st;
}

std::int16_t clip(double v) {
  return static_cast<std::int16_t>(std::clamp(std::lround(v), -32768l, 32767l));
}

signal sines_and_noise(std::size_t length, std::uint32_t seed, double rate) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> noise(0.0, 300.0);
  signal s(length);
  for (std::size_t t = 0; t < length; ++t) {
    const double time = static_cast<double>(t) / rate;
    // A steady tone, a tone that starts late, and noise that swells.
    double v = 8000.0 * std::sin(2.0 * std::numbers::pi * 1000.0 * time);
    if (t > length / 3) v += 3000.0 * std::sin(2.0 * std::numbers::pi * 5310.0 * time + 0.3);
    v += noise(gen) * (1.0 + 4.0 * static_cast<double>(t) / static_cast<double>(length));
    s[t] = clip(v);
  }
  return s;
}

std::int16_t at(const signal& s, std::int64_t t) {
  return t < 0 || t >= static_cast<std::int64_t>(s.size()) ? 0 : s[static_cast<std::size_t>(t)];
}

// Drives the model the way the frame pipeline does: Layer I frames carry 448
// samples whose first 64 repeat the previous frame's last 64; Layer II
// frames carry 1152.
ratios run_call(model2_state& st, const signal& s, std::int32_t frame, std::int32_t ch,
                std::int32_t layer) {
  const std::int64_t first = layer == 1 ? 384 * frame - 64 : 1152 * frame;
  const std::int32_t count = layer == 1 ? 448 : 1152;
  std::vector<std::int16_t> fresh(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) fresh[static_cast<std::size_t>(i)] = at(s, first + i);
  double result[32];
  model2_analyse(st, fresh.data(), st.m2_history[ch], ch, layer, result);
  ratios out{};
  std::copy(std::begin(result), std::end(result), out.begin());
  return out;
}

// The oracle on the same windows: Layer I frame f sees samples from
// 384 f - 640, Layer II pass g from 576 g - 480.
ratios reference_call(test::model2_reference& ref, const signal& s, std::int32_t frame,
                      std::int32_t ch, std::int32_t layer) {
  auto window = [&](std::int64_t start) {
    std::vector<double> w(1024);
    for (std::int64_t i = 0; i < 1024; ++i) w[static_cast<std::size_t>(i)] = at(s, start + i);
    return ref.analyse(ch, w.data());
  };
  if (layer == 1) return window(384 * static_cast<std::int64_t>(frame) - 640);
  const ratios a = window(576 * (2 * static_cast<std::int64_t>(frame)) - 480);
  const ratios b = window(576 * (2 * static_cast<std::int64_t>(frame) + 1) - 480);
  ratios out{};
  for (std::size_t i = 0; i < 32; ++i) out[i] = std::max(a[i], b[i]);
  return out;
}

void expect_near(const ratios& got, const ratios& want, double tolerance) {
  for (std::size_t sb = 0; sb < 32; ++sb) {
    ASSERT_TRUE(std::isfinite(got[sb])) << "subband " << sb;
    ASSERT_NEAR(got[sb], want[sb], tolerance) << "subband " << sb;
  }
}

struct stream_case {
  std::int32_t layer;
  std::int32_t rate;
  std::int32_t channels;
};

TEST(Model2Analyse, AgreesWithTextbookModel) {
  const stream_case cases[] = {{1, 48000, 1}, {1, 44100, 2}, {1, 32000, 1},
                               {2, 48000, 2}, {2, 44100, 1}, {2, 32000, 2}};
  for (const stream_case& c : cases) {
    SCOPED_TRACE(c.layer);
    SCOPED_TRACE(c.rate);
    SCOPED_TRACE(c.channels);
    auto st = set_up(c.rate, c.layer);
    test::model2_reference ref(*st, c.layer);
    const std::int32_t frames = c.layer == 1 ? 10 : 5;
    const signal left = sines_and_noise(1152 * 6, 11, c.rate);
    const signal right = sines_and_noise(1152 * 6, 12, c.rate);
    for (std::int32_t f = 0; f < frames; ++f) {
      for (std::int32_t ch = 0; ch < c.channels; ++ch) {
        SCOPED_TRACE(f);
        SCOPED_TRACE(ch);
        const signal& s = ch == 0 ? left : right;
        const ratios got = run_call(*st, s, f, ch, c.layer);
        expect_near(got, reference_call(ref, s, f, ch, c.layer), 1e-6);
      }
    }
  }
}

// Lines 0 and 512 are real, with phase 0 or pi; subbands 12 and 13 share line
// 208 and subband 31 ends at line 512: signals with their energy there. And a
// loud attack after silence, where Layer I's pre-echo control holds the
// thresholds down.
TEST(Model2Analyse, ChosenSignalsAgreeWithTextbookModel) {
  struct shape {
    const char* name;
    double (*value)(std::int64_t t);
    bool on_line_208;
  };
  const shape shapes[] = {
      {"negative offset and flipping Nyquist tone",
       [](std::int64_t t) {
         const double sign = (t / 700) % 2 == 0 ? 1.0 : -1.0;
         return -9000.0 + sign * 7000.0 * ((t % 2 == 0) ? 1.0 : -1.0);
       },
       false},
      {"tone on line 208",
       [](std::int64_t t) {
         return 12000.0 *
                std::cos(2.0 * std::numbers::pi * 208.0 * static_cast<double>(t) / 1024.0);
       },
       true},
      {"tone between lines 511 and 512",
       [](std::int64_t t) {
         return 12000.0 *
                std::cos(2.0 * std::numbers::pi * 511.6 * static_cast<double>(t) / 1024.0);
       },
       false},
      {"attack after silence",
       [](std::int64_t t) {
         if (t < 2100) return 0.0;
         return 20000.0 * std::sin(0.37 * static_cast<double>(t)) +
                9000.0 * std::sin(0.011 * static_cast<double>(t * t % 100003));
       },
       false},
  };
  for (const shape& sh : shapes) {
    SCOPED_TRACE(sh.name);
    signal s(1152 * 5);
    for (std::size_t t = 0; t < s.size(); ++t) s[t] = clip(sh.value(static_cast<std::int64_t>(t)));
    for (std::int32_t layer : {1, 2}) {
      SCOPED_TRACE(layer);
      auto st = set_up(48000, layer);
      test::model2_reference ref(*st, layer);
      const std::int32_t frames = layer == 1 ? 12 : 4;
      ratios last{};
      for (std::int32_t f = 0; f < frames; ++f) {
        SCOPED_TRACE(f);
        last = run_call(*st, s, f, 0, layer);
        expect_near(last, reference_call(ref, s, f, 0, layer), 1e-6);
      }
      if (sh.on_line_208) {
        // The tone's line and its neighbours lift both subbands well above
        // the quiet ones around them.
        EXPECT_GT(last[12], last[10] + 40.0);
        EXPECT_GT(last[13], last[15] + 40.0);
      }
    }
  }
}

TEST(Model2Analyse, DigitalSilenceGivesThresholdInQuiet) {
  for (std::int32_t layer : {1, 2}) {
    for (std::int32_t rate : {32000, 44100, 48000}) {
      SCOPED_TRACE(layer);
      SCOPED_TRACE(rate);
      auto st = set_up(rate, layer);
      const double* quiet = m2_quiet[st->m2_rate_index];
      ratios want{};
      for (std::size_t sb = 0; sb < 32; ++sb) {
        double smallest = 60802371420160.0;
        double sum = 0.0;
        for (std::size_t j = 16 * sb; j <= 16 * sb + 16; ++j) {
          smallest = std::min(smallest, quiet[j]);
          sum += quiet[j];
        }
        want[sb] =
            sb <= 12 ? 10.0 * std::log10(0.5 / (17.0 * smallest)) : 10.0 * std::log10(0.5 / sum);
        EXPECT_LT(want[sb], -40.0);
      }
      const signal silence(1152 * 4, 0);
      for (std::int32_t f = 0; f < 3; ++f) {
        for (std::int32_t ch = 0; ch < 2; ++ch) {
          // 4.342944819 ln stands for 10 log10 to about 1e-11 relative.
          expect_near(run_call(*st, silence, f, ch, layer), want, 1e-8);
        }
      }
    }
  }
}

TEST(Model2Analyse, FirstAnalysisTreatsEveryLineAsUnpredictable) {
  for (std::int32_t rate : {32000, 44100, 48000}) {
    SCOPED_TRACE(rate);
    auto st = set_up(rate, 1);
    test::model2_reference ref(*st, 1);
    ref.force_unpredictable = true;
    const signal s = sines_and_noise(2000, 5, rate);
    expect_near(run_call(*st, s, 0, 0, 1), reference_call(ref, s, 0, 0, 1), 1e-6);
  }
}

TEST(Model2Analyse, SteadySineBecomesTonalAfterTwoAnalyses) {
  // A tone on line 100 at 48 kHz, with a history already full of it, so that
  // every window is whole. It advances its phase by 75 pi per Layer I frame:
  // the first analysis has no prediction, the second only one earlier
  // spectrum, and from the third on the prediction is exact.
  auto tone = [](std::int64_t t) {
    return clip(10000.0 *
                std::sin(2.0 * std::numbers::pi * 100.0 * static_cast<double>(t) / 1024.0));
  };
  auto st = set_up(48000, 1);
  for (std::int64_t k = 0; k < 1056; ++k) st->m2_history[0][k] = tone(k - 1024);
  std::vector<double> sb6;
  for (std::int32_t f = 0; f < 8; ++f) {
    std::vector<std::int16_t> fresh(448);
    for (std::int64_t i = 0; i < 448; ++i)
      fresh[static_cast<std::size_t>(i)] = tone(384 * f - 64 + i);
    double result[32];
    model2_analyse(*st, fresh.data(), st->m2_history[0], 0, 1, result);
    sb6.push_back(result[6]);
  }
  // A tonal masker needs a far higher SNR, so the ratio rises.
  EXPECT_GT(sb6[2], sb6[0] + 15.0);
  EXPECT_NEAR(sb6[1], sb6[0], 0.5);
  for (std::size_t f = 3; f < sb6.size(); ++f) EXPECT_NEAR(sb6[f], sb6[2], 1e-6) << f;
}

TEST(Model2Analyse, AgeSequences) {
  struct expected_ages {
    std::int32_t n, o, oo;
  };
  const signal s = sines_and_noise(1152 * 3, 2, 48000);
  {
    SCOPED_TRACE("Layer I stereo: one step per frame, at channel 0");
    auto st = set_up(48000, 1);
    const expected_ages after[] = {{1, 0, 1}, {1, 0, 1}, {0, 1, 0},
                                   {0, 1, 0}, {1, 0, 1}, {1, 0, 1}};
    for (std::int32_t call = 0; call < 6; ++call) {
      run_call(*st, s, call / 2, call % 2, 1);
      EXPECT_EQ(st->m2_new, after[call].n) << call;
      EXPECT_EQ(st->m2_old, after[call].o) << call;
      EXPECT_EQ(st->m2_oldest, after[call].oo) << call;
    }
  }
  {
    SCOPED_TRACE("Layer I mono: one step per frame");
    auto st = set_up(48000, 1);
    for (std::int32_t f = 0; f < 4; ++f) {
      run_call(*st, s, f, 0, 1);
      EXPECT_EQ(st->m2_new, f % 2 == 0 ? 1 : 0) << f;
      EXPECT_EQ(st->m2_old, f % 2 == 0 ? 0 : 1) << f;
      EXPECT_EQ(st->m2_oldest, st->m2_new) << f;
    }
  }
  {
    SCOPED_TRACE("Layer II: two steps per call, each channel alike");
    auto st = set_up(48000, 2);
    for (std::int32_t call = 0; call < 4; ++call) {
      run_call(*st, s, call / 2, call % 2, 2);
      EXPECT_EQ(st->m2_new, 0) << call;
      EXPECT_EQ(st->m2_old, 1) << call;
      EXPECT_EQ(st->m2_oldest, 0) << call;
    }
    // Slot 1 holds the first pass of the last call, slot 0 the second, both
    // written for each channel.
    for (std::int32_t ch = 0; ch < 2; ++ch) {
      EXPECT_GT(st->m2_mag[ch][0][21], 0.0);
      EXPECT_GT(st->m2_mag[ch][1][21], 0.0);
      EXPECT_NE(st->m2_mag[ch][0][21], st->m2_mag[ch][1][21]);
    }
  }
}

TEST(Model2Analyse, ExtremeInputsGiveFiniteRatios) {
  const std::size_t length = 1152 * 4;
  std::mt19937 gen(77);
  std::uniform_int_distribution<int> full(-32768, 32767);
  signal noise(length), square(length), impulses(length, 0), lone(length, 0);
  for (std::size_t t = 0; t < length; ++t) {
    noise[t] = static_cast<std::int16_t>(full(gen));
    square[t] = (t / 37) % 2 == 0 ? 32767 : -32768;
    if (t % 701 == 0) impulses[t] = (t / 701) % 2 == 0 ? 32767 : -32768;
  }
  lone[1500] = -32768;
  const signal* shapes[] = {&noise, &square, &impulses, &lone};
  for (std::int32_t layer : {1, 2}) {
    for (std::int32_t rate : {32000, 44100, 48000}) {
      for (std::size_t k = 0; k < 4; ++k) {
        SCOPED_TRACE(layer);
        SCOPED_TRACE(rate);
        SCOPED_TRACE(k);
        auto st = set_up(rate, layer);
        const std::int32_t frames = layer == 1 ? 12 : 4;
        for (std::int32_t f = 0; f < frames; ++f) {
          for (std::int32_t ch = 0; ch < 2; ++ch) {
            const ratios r = run_call(*st, *shapes[k], f, ch, layer);
            for (double v : r) ASSERT_TRUE(std::isfinite(v)) << f;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace mpaenc
