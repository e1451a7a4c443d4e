// SPDX-License-Identifier: BSD-2-Clause
// Sizes and field offsets of the records that cross the library boundary,
// and a few calls through the shared library itself.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "mpaenc/mpaenc.h"

namespace {

// Pins the binary shape of the records a host shares with the library, then drives the exported
// calls once from preset to release. Callers compiled separately read these records by fixed
// offset, so a moved, resized or inserted field breaks them without any compile error. The
// standard-layout assertions come first because offsetof is only guaranteed for such types, and
// the offset tests below depend on it. The last test shares one settings record between the
// preset, the check and the new instance.
static_assert(std::is_standard_layout_v<mpeg_a_settings>);
static_assert(std::is_standard_layout_v<frame_header>);
static_assert(std::is_standard_layout_v<frame_info>);
static_assert(std::is_standard_layout_v<out_stream>);

TEST(AbiLayout, SettingsIsNineInt32InOrder) {
  // Nine fields of 4 bytes give 36, so there is neither padding nor an extra field at the end,
  // which the offsets alone would not show.
  EXPECT_EQ(sizeof(mpeg_a_settings), 36u);
  const std::size_t offsets[] = {
      offsetof(mpeg_a_settings, mode),      offsetof(mpeg_a_settings, layer),
      offsetof(mpeg_a_settings, psy_model), offsetof(mpeg_a_settings, bitrate_code),
      offsetof(mpeg_a_settings, emphasis),  offsetof(mpeg_a_settings, private_bit),
      offsetof(mpeg_a_settings, crc_state), offsetof(mpeg_a_settings, copyright),
      offsetof(mpeg_a_settings, original),
  };
  for (std::size_t i = 0; i < std::size(offsets); ++i) {
    SCOPED_TRACE(i);
    // The list is in declaration order, so two swapped fields fail here although the size stays
    // the same; emphasis, at index 4, must lie at byte 16.
    EXPECT_EQ(offsets[i], 4 * i);
  }
}

TEST(AbiLayout, FrameHeaderIsTwelveInt32InOrder) {
  EXPECT_EQ(sizeof(frame_header), 48u);
  const std::size_t offsets[] = {
      offsetof(frame_header, id),
      offsetof(frame_header, layer),
      offsetof(frame_header, error_protection),
      offsetof(frame_header, bitrate_index),
      offsetof(frame_header, sampling_frequency),
      offsetof(frame_header, padding),
      offsetof(frame_header, private_bit),
      offsetof(frame_header, mode),
      offsetof(frame_header, mode_extension),
      offsetof(frame_header, copyright),
      offsetof(frame_header, original),
      offsetof(frame_header, emphasis),
  };
  for (std::size_t i = 0; i < std::size(offsets); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(offsets[i], 4 * i);
  }
}

TEST(AbiLayout, FrameInfoHasItsTimeStampAtEight) {
  EXPECT_EQ(sizeof(frame_info), 16u);
  EXPECT_EQ(offsetof(frame_info, frame_bytes), 0u);
  EXPECT_EQ(offsetof(frame_info, reserved), 4u);
  // The two 4-byte fields before it fill bytes 0 to 7, so the 8-byte time stamp is naturally
  // aligned without hidden padding.
  EXPECT_EQ(offsetof(frame_info, time_stamp), 8u);
  EXPECT_EQ(sizeof(frame_info::time_stamp), 8u);
}

TEST(AbiLayout, OutStreamIsSixFunctionPointers) {
  // Expected values scale with the pointer size, so the same test holds for 32-bit builds (24
  // bytes) and 64-bit builds (48 bytes).
  constexpr std::size_t p = sizeof(void*);
  EXPECT_EQ(sizeof(out_stream), 6 * p);
  EXPECT_EQ(offsetof(out_stream, reserved_0), 0 * p);
  EXPECT_EQ(offsetof(out_stream, request_area), 1 * p);
  EXPECT_EQ(offsetof(out_stream, commit_area), 2 * p);
  EXPECT_EQ(offsetof(out_stream, reserved_3), 3 * p);
  EXPECT_EQ(offsetof(out_stream, get_area_size), 4 * p);
  EXPECT_EQ(offsetof(out_stream, report_info), 5 * p);
}

TEST(AbiLayout, InterfaceConstants) {
  EXPECT_EQ(MPAENC_INFO_ID_HEADER, 0xfff00000u);
  EXPECT_EQ(MPAENC_INFO_ID_FRAME, 0xf0002u);
  EXPECT_STREQ(MPAENC_RESOURCE_MALLOC, "malloc");
  EXPECT_STREQ(MPAENC_RESOURCE_FREE, "free");
  EXPECT_STREQ(MPAENC_RESOURCE_ERR_PRINTF, "err_printf");
  EXPECT_STREQ(MPAENC_RESOURCE_PRG_PRINTF, "prg_printf");
  EXPECT_STREQ(MPAENC_RESOURCE_WRN_PRINTF, "wrn_printf");
  EXPECT_STREQ(MPAENC_RESOURCE_INF_PRINTF, "inf_printf");
}

TEST(AbiSharedLibrary, PresetCheckNewFree) {
  mpeg_a_settings s;
  // The fill pattern makes a field that the preset call leaves unwritten show up as 0x55555555
  // instead of a plausible zero.
  std::memset(&s, 0x55, sizeof s);
  const char* description = mpegOutAudioDefaults(&s, MPAENC_PRESET_HDV);
  ASSERT_NE(description, nullptr);
  EXPECT_STREQ(description, "HDV, MPEG-1 Audio");
  EXPECT_EQ(s.bitrate_code, 14);
  EXPECT_EQ(mpegOutAudioCheckSettings(&s, MPAENC_PRESET_HDV, 48000), 0);
  // Only the sampling rate differs from the accepted call above, so the non-zero code comes from
  // the rate; the next call then returns 0.
  EXPECT_EQ(mpegOutAudioCheckSettings(&s, MPAENC_PRESET_HDV, 32000), 0x16103);
  EXPECT_EQ(mpegOutAudioCheckNext(), 0);
  EXPECT_STREQ(mpegOutAudioGetLastErrString(), "");
  mpeg_a_encoder* encoder = mpegOutAudioNew(nullptr, &s, 0, 0, 48000);
  ASSERT_NE(encoder, nullptr);
  mpegOutAudioFree(encoder);
}

}  // namespace
