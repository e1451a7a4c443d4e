// SPDX-License-Identifier: BSD-2-Clause
// mpegOutAudioDefaults over every preset code family and a sample of codes
// that name no preset.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "mpaenc/mpaenc.h"

namespace {

// Drives mpegOutAudioDefaults from two tables. The first pins the returned text and the filled
// fields for each code, where a null description means the call returns null but still fills the
// default values. The second pairs preset codes with sampling rates and passes the filled record
// on to mpegOutAudioCheckSettings. A null record and the identity of the returned text are tested
// separately.
struct preset_row {
  std::int32_t code;
  std::int32_t bitrate_code;
  std::int32_t crc_state;
  const char* description;  // null: not a preset code
};

// Shared by codes 0 and 2, the only rows that return a text with crc_state 0.
constexpr const char* kDefault = "Default, MPEG-1 Audio";

// Pinned from the preset list: bitrate code, CRC state and text per code.
constexpr preset_row kPresetRows[] = {
    {0, 11, 0, kDefault},
    {2, 11, 0, kDefault},
    {1, 11, 1, "VCD, MPEG-1 Audio"},
    {4096, 11, 1, "VCD, MPEG-1 Audio"},
    {3, 11, 1, "SVCD, MPEG-1 Audio"},
    {4097, 11, 1, "SVCD, MPEG-1 Audio"},
    {4, 11, 1, "DVD, MPEG-1 Audio"},
    {13, 11, 1, "DVD, MPEG-1 Audio"},
    {14, 11, 1, "DVD, MPEG-1 Audio"},
    {15, 11, 1, "DVD, MPEG-1 Audio"},
    {4112, 11, 1, "DVD, MPEG-1 Audio"},
    {4113, 11, 1, "DVD, MPEG-1 Audio"},
    {4114, 11, 1, "DVD, MPEG-1 Audio"},
    {4115, 11, 1, "DVD, MPEG-1 Audio"},
    {8, 11, 1, "DVB, MPEG-1 Audio"},
    {4128, 11, 1, "DVB, MPEG-1 Audio"},
    {9, 12, 1, "MMV, MPEG-1 Audio"},
    {4129, 12, 1, "MMV, MPEG-1 Audio"},
    {10, 11, 1, "DVHS, MPEG-1 Audio"},
    {4130, 11, 1, "DVHS, MPEG-1 Audio"},
    {18, 14, 1, "HDV, MPEG-1 Audio"},
    {19, 14, 1, "HDV, MPEG-1 Audio"},
    {4144, 14, 1, "HDV, MPEG-1 Audio"},
    {4145, 14, 1, "HDV, MPEG-1 Audio"},
    // Not preset codes: the default preset's values and a null result.
    {5, 11, 0, nullptr},
    {6, 11, 0, nullptr},
    {7, 11, 0, nullptr},
    {11, 11, 0, nullptr},
    {12, 11, 0, nullptr},
    {16, 11, 0, nullptr},
    {17, 11, 0, nullptr},
    {20, 11, 0, nullptr},
    {-1, 11, 0, nullptr},
    {INT32_MIN, 11, 0, nullptr},
    {INT32_MAX, 11, 0, nullptr},
    {4095, 11, 0, nullptr},
    {4098, 11, 0, nullptr},
    {4111, 11, 0, nullptr},
    {4116, 11, 0, nullptr},
    {4127, 11, 0, nullptr},
    {4131, 11, 0, nullptr},
    {4143, 11, 0, nullptr},
    {4146, 11, 0, nullptr},
    {0x2000, 11, 0, nullptr},
    {0x10000 + 1, 11, 0, nullptr},  // a preset code with upper bits set
};

TEST(Defaults, FillsEveryFieldOfEachPreset) {
  for (const preset_row& row : kPresetRows) {
    SCOPED_TRACE(row.code);
    mpeg_a_settings s;
    // The fill leaves 0x7f7f7f7f in each 32-bit field, a value no row expects, so a field the call
    // skips fails below.
    std::memset(&s, 0x7f, sizeof s);  // every field must be written
    const char* text = mpegOutAudioDefaults(&s, row.code);
    // Both branches go on to the field checks: code 5 must return null and still leave
    // bitrate_code 11 and crc_state 0.
    if (row.description == nullptr) {
      EXPECT_EQ(text, nullptr);
    } else {
      ASSERT_NE(text, nullptr);
      EXPECT_STREQ(text, row.description);
    }
    EXPECT_EQ(s.mode, 0);
    EXPECT_EQ(s.layer, 2);
    EXPECT_EQ(s.psy_model, 2);
    EXPECT_EQ(s.bitrate_code, row.bitrate_code);
    EXPECT_EQ(s.emphasis, 0);
    EXPECT_EQ(s.private_bit, 0);
    EXPECT_EQ(s.crc_state, row.crc_state);
    EXPECT_EQ(s.copyright, 0);
    EXPECT_EQ(s.original, 0);
  }
}

TEST(Defaults, DescriptionIsStatic) {
  mpeg_a_settings a{};
  mpeg_a_settings b{};
  const char* first = mpegOutAudioDefaults(&a, 9);
  const char* again = mpegOutAudioDefaults(&b, 4129);
  // Compares addresses, not characters. Codes 9 and 4129 select the same format and fill different
  // records, so the text cannot live in either record.
  EXPECT_EQ(first, again);  // one static text per format
}

// Codes 0 and 1 would return a text with a real record, so null here comes from the missing
// record; 5 returns null either way.
TEST(Defaults, NullSettingsWritesNothingAndReturnsNull) {
  EXPECT_EQ(mpegOutAudioDefaults(nullptr, 0), nullptr);
  EXPECT_EQ(mpegOutAudioDefaults(nullptr, 1), nullptr);
  EXPECT_EQ(mpegOutAudioDefaults(nullptr, 5), nullptr);
}

struct format_rate_row {
  std::int32_t code;
  std::int32_t rate;  // the sampling rate the format demands, or any valid one
};

TEST(Defaults, PresetValuesPassTheirOwnRules) {
  constexpr format_rate_row rows[] = {
      {0, 44100},    {2, 32000},    {1, 44100},    {3, 44100},    {4, 48000},    {13, 48000},
      {14, 48000},   {15, 48000},   {8, 32000},    {9, 48000},    {10, 44100},   {18, 48000},
      {19, 48000},   {4096, 32000}, {4097, 44100}, {4112, 48000}, {4128, 48000}, {4129, 48000},
      {4130, 32000}, {4144, 48000}, {4145, 44100},
  };
  for (const format_rate_row& row : rows) {
    SCOPED_TRACE(row.code);
    mpeg_a_settings s{};
    ASSERT_NE(mpegOutAudioDefaults(&s, row.code), nullptr);
    // The code is passed again so that its format rules apply besides the general ones. Code 9,
    // for example, fills bitrate_code 12 and must pass at 48000.
    EXPECT_EQ(mpegOutAudioCheckSettings(&s, row.code, row.rate), 0);
  }
}

}  // namespace
