// SPDX-License-Identifier: BSD-2-Clause
// The hosts' table of names against the library it names: every preset code
// is one the library knows and whose values it accepts at the preset's rate,
// every kbit/s figure is the one the library's messages print, and every
// name finds its entry again.
#include <gtest/gtest.h>
#include <mpaenc/mpaenc.h>

#include <cstdarg>
#include <cstdio>
#include <set>
#include <string>

#include "mpaenc_names.h"

namespace {

TEST(Names, EveryPresetIsOneTheLibraryFillsAndAccepts) {
  std::set<std::string> seen;
  for (const mpaenc_names::preset_name& p : mpaenc_names::presets()) {
    SCOPED_TRACE(p.name);
    EXPECT_TRUE(seen.insert(p.name).second);
    EXPECT_EQ(mpaenc_names::find_preset(p.name), &p);
    mpeg_a_settings s{};
    EXPECT_NE(mpegOutAudioDefaults(&s, p.code), nullptr);
    const int rate = p.rate_hz != 0 ? p.rate_hz : 44100;
    EXPECT_EQ(mpegOutAudioCheckSettings(&s, p.code, rate), 0);
    EXPECT_NE(std::string(p.description), "");
    EXPECT_NE(std::string(p.rules), "");
  }
  EXPECT_EQ(std::string(mpaenc_names::presets().front().name), "default");
  EXPECT_EQ(mpaenc_names::find_preset("VCD"), nullptr);
  EXPECT_EQ(mpaenc_names::find_preset("dvd-dual")->code, MPAENC_PRESET_DVD_14);
}

TEST(Names, ModeAndEmphasisNamesFindTheirValues) {
  struct row {
    const char* typed;
    bool mode;
    int value;  // -1: not found
  };
  const row rows[] = {
      {"stereo", true, 0},       {"joint", true, 1},         {"JOINT", true, 1},
      {"joint-stereo", true, 1}, {"dual", true, 2},          {"dual-channel", true, 2},
      {"mono", true, 3},         {"joint stereo", true, -1}, {"", true, -1},
      {"none", false, 0},        {"50/15", false, 1},        {"50-15", false, 1},
      {"ccitt", false, 3},       {"CCITT-J17", false, 3},    {"reserved", false, -1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.typed);
    const auto table = r.mode ? mpaenc_names::modes() : mpaenc_names::emphases();
    const mpaenc_names::value_name* v = mpaenc_names::find_value(table, r.typed);
    if (r.value < 0) {
      EXPECT_EQ(v, nullptr);
    } else {
      ASSERT_NE(v, nullptr);
      EXPECT_EQ(v->value, r.value);
    }
  }
  EXPECT_EQ(mpaenc_names::name_list(mpaenc_names::modes()), "stereo, joint, dual, mono");
  EXPECT_EQ(std::string(mpaenc_names::emphasis_name(2)), "?");
}

// The kbit/s of each code are those the library prints in its own messages:
// the VCD rule names the bit rate of settings it refuses.
std::string last_message;

int MPAENC_CALL capture_sink(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char text[256];
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (std::string(text).rfind("A005", 0) == 0) last_message = text;
  return 0;
}

mpaenc_function MPAENC_CALL capture_lookup(const char* name) {
  return std::string(name) == MPAENC_RESOURCE_ERR_PRINTF
             ? reinterpret_cast<mpaenc_function>(&capture_sink)
             : nullptr;
}

int library_kbps(int code) {
  mpeg_a_settings s{};
  mpegOutAudioDefaults(&s, MPAENC_PRESET_VCD);
  s.bitrate_code = code;
  last_message.clear();
  mpegOutAudioChkSettings(&capture_lookup, &s, MPAENC_PRESET_VCD, 44100, MPAENC_CHECK_REPORT_ALL);
  const std::size_t open = last_message.find('(');
  return open == std::string::npos ? -1 : std::stoi(last_message.substr(open + 1));
}

TEST(Names, BitRatesAreTheLibrarysAndRoundTrip) {
  for (int code = mpaenc_names::first_bitrate_code; code <= mpaenc_names::last_bitrate_code;
       ++code) {
    // 224 kbit/s (code 11) is the one rate the VCD rule accepts.
    if (code != 11) {
      EXPECT_EQ(mpaenc_names::kbps_of(2, code), library_kbps(code)) << code;
    }
    for (int layer : {1, 2}) {
      EXPECT_EQ(mpaenc_names::bitrate_code_of(layer, mpaenc_names::kbps_of(layer, code)), code);
    }
  }
  EXPECT_EQ(mpaenc_names::kbps_of(1, 14), 448);
  EXPECT_EQ(mpaenc_names::kbps_of(2, 14), 384);
  EXPECT_EQ(mpaenc_names::kbps_of(3, 1), 0);
  EXPECT_EQ(mpaenc_names::kbps_of(2, 15), 0);
  EXPECT_EQ(mpaenc_names::bitrate_code_of(2, 352), 0);
  EXPECT_EQ(mpaenc_names::samples_per_frame(1), 384);
  EXPECT_EQ(mpaenc_names::samples_per_frame(2), 1152);
}

}  // namespace
