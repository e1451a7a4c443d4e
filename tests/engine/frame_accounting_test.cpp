// SPDX-License-Identifier: BSD-2-Clause
// PCM gathering, padding, frame sizes, time stamps, the flush and the end of
// the stream, through the public interface.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "support/engine_encode.h"
#include "support/engine_signals.h"
#include "support/recording_host.h"
#include "support/recording_stream.h"

namespace mpaenc::test {
namespace {

constexpr std::int32_t stereo = 0;
constexpr std::int32_t joint = 1;
constexpr std::int32_t mono = 3;

std::vector<std::uint8_t> signal_bytes(int channels, std::size_t samples, int rate,
                                       std::uint32_t seed = 1) {
  return pcm_bytes(tone_noise_pcm(channels, samples, rate, seed));
}

TEST(PutBytes, FramesAreEncodedInTheCallThatCompletesThem) {
  const mpeg_a_settings s = stream_settings(2, stereo, 11, 2, 0);
  const auto pcm = signal_bytes(2, 1152 * 3, 48000);
  struct row {
    std::vector<std::size_t> pieces;
    std::vector<std::size_t> frames_after_call;
  };
  const row rows[] = {
      // One Layer II stereo frame is 2304 values, 4608 bytes.
      {{4608}, {1, 2, 3}},
      {{9216}, {2, 3}},
      {{4606, 2}, {0, 1, 1, 2, 2, 3}},
      // 500 values a call: frames complete in the 5th, 10th and 14th call.
      {{1000}, {0, 0, 0, 0, 1, 1, 1, 1, 1, 2, 2, 2, 2, 3}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(::testing::PrintToString(r.pieces));
    const encoded_stream e = encode_pcm_pieces(s, 48000, pcm, r.pieces);
    EXPECT_EQ(e.frames_after_call, r.frames_after_call);
    EXPECT_EQ(e.frames.size(), 3u);
    for (std::int32_t result : e.put_results) EXPECT_EQ(result, 0);
  }
}

TEST(PutBytes, AnIncompleteFrameWaitsAndDoneEncodesIt) {
  const mpeg_a_settings s = stream_settings(2, stereo, 11, 2, 0);
  const auto pcm = signal_bytes(2, 1152, 48000);
  // 4607 bytes stage 2303 values; nothing is encoded until Done pads the
  // frame with one zero value.
  const std::vector<std::uint8_t> short_pcm(pcm.begin(), pcm.end() - 1);
  const encoded_stream e = encode_pcm(s, 48000, short_pcm, 0);
  EXPECT_EQ(e.frames_after_call, (std::vector<std::size_t>{0}));
  ASSERT_EQ(e.frames.size(), 1u);
  std::vector<std::uint8_t> padded(pcm.begin(), pcm.end() - 2);
  padded.insert(padded.end(), {0, 0});
  EXPECT_EQ(e.bytes, encode_pcm(s, 48000, padded, 0).bytes);
}

TEST(PutBytes, AnOddLastByteOfACallIsIgnored) {
  // Pieces of 5 bytes: two values and a byte that is dropped, not carried into
  // the next call. The stream equals the one of the values kept.
  const mpeg_a_settings s = stream_settings(2, joint, 11, 1, 1);
  const auto pcm = signal_bytes(2, 1152 * 2, 48000);
  std::vector<std::uint8_t> kept;
  for (std::size_t i = 0; i + 5 <= pcm.size(); i += 5) {
    kept.insert(kept.end(), pcm.begin() + static_cast<std::ptrdiff_t>(i),
                pcm.begin() + static_cast<std::ptrdiff_t>(i + 4));
  }
  const encoded_stream odd = encode_pcm(s, 48000, pcm, 5);
  const encoded_stream even = encode_pcm(s, 48000, kept, 0);
  EXPECT_EQ(odd.frames.size(), even.frames.size());
  EXPECT_EQ(odd.bytes, even.bytes);
}

TEST(PutBytes, OutputDoesNotDependOnHowPcmIsSplit) {
  struct row {
    std::int32_t layer, mode, code, model, crc, rate;
  };
  const row rows[] = {
      {2, stereo, 11, 2, 0, 48000},
      {2, joint, 14, 1, 1, 44100},
      {1, stereo, 12, 2, 1, 44100},
      {1, mono, 8, 1, 0, 32000},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(::testing::Message()
                 << "layer " << r.layer << " mode " << r.mode << " rate " << r.rate);
    const mpeg_a_settings s = stream_settings(r.layer, r.mode, r.code, r.model, r.crc);
    const int channels = r.mode == mono ? 1 : 2;
    const auto pcm = signal_bytes(channels, 1152 * 4 + 123, r.rate, 7);
    const encoded_stream whole = encode_pcm(s, r.rate, pcm, 0);
    ASSERT_FALSE(whole.bytes.empty());
    // Pieces of one value, pieces that split a frame and pieces that span
    // several frames (every piece even: an odd last byte is dropped);
    // areas far smaller than a frame must not change the bytes either.
    const std::vector<std::vector<std::size_t>> splits = {
        {2}, {6}, {4606}, {4608}, {9218}, {1000, 2, 4, 3002, 0x1000}};
    for (const auto& pieces : splits) {
      SCOPED_TRACE(::testing::PrintToString(pieces));
      const encoded_stream split = encode_pcm_pieces(s, r.rate, pcm, pieces);
      EXPECT_EQ(split.bytes, whole.bytes);
      ASSERT_EQ(split.frames.size(), whole.frames.size());
      for (std::size_t i = 0; i < split.frames.size(); ++i) {
        EXPECT_EQ(split.frames[i].frame_bytes, whole.frames[i].frame_bytes);
        EXPECT_EQ(split.frames[i].time_stamp, whole.frames[i].time_stamp);
      }
    }
    EXPECT_EQ(encode_pcm(s, r.rate, pcm, 0, /*area_size=*/7).bytes, whole.bytes);
  }
}

// The padding decision follows the running slot remainder: over any stream
// the slots sent after k frames stay within one slot of k times the average,
// and frame_bytes is the nominal size of each frame with its padding bit.
TEST(FrameAccounting, PaddingPatternAndFrameSizes) {
  struct row {
    std::int32_t layer, mode, code, rate;
    double avg_slots;  // exact: 12 or 144 x kbit/s / kHz
    std::int32_t bytes_per_slot;
    std::size_t frames;
    std::vector<std::int32_t> first_padding;  // empty: no pin
  };
  const row rows[] = {
      {2, stereo, 11, 44100, 32256.0 / 44.1, 1, 14, {0, 1, 0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 1, 0}},
      {1, mono, 12, 44100, 4608.0 / 44.1, 4, 250, {}},
      {2, mono, 1, 44100, 4608.0 / 44.1, 1, 40, {}},
      {2, stereo, 11, 48000, 672.0, 1, 5, {0, 0, 0, 0, 0}},
      {2, mono, 14, 32000, 1728.0, 1, 3, {0, 0, 0}},
      {1, stereo, 4, 32000, 48.0, 4, 8, {0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(::testing::Message()
                 << "layer " << r.layer << " code " << r.code << " rate " << r.rate);
    const mpeg_a_settings s = stream_settings(r.layer, r.mode, r.code, 1, 0);
    const int channels = r.mode == mono ? 1 : 2;
    const std::size_t spf = r.layer == 1 ? 384 : 1152;
    const auto pcm = signal_bytes(channels, spf * r.frames, r.rate);
    const encoded_stream e = encode_pcm(s, r.rate, pcm, 0);
    ASSERT_EQ(e.frames.size(), r.frames);
    ASSERT_EQ(e.headers.size(), r.frames);
    const auto whole = static_cast<std::int32_t>(r.avg_slots);
    std::int64_t slots = 0;
    std::size_t total_bytes = 0;
    for (std::size_t k = 0; k < r.frames; ++k) {
      const std::int32_t pad = e.headers[k].padding;
      if (k < r.first_padding.size()) {
        EXPECT_EQ(pad, r.first_padding[k]) << "frame " << k + 1;
      }
      EXPECT_EQ(e.frames[k].frame_bytes, (whole + pad) * r.bytes_per_slot) << "frame " << k + 1;
      slots += whole + pad;
      total_bytes += static_cast<std::size_t>(e.frames[k].frame_bytes);
      EXPECT_LT(std::fabs(static_cast<double>(slots) - static_cast<double>(k + 1) * r.avg_slots),
                1.0)
          << "frame " << k + 1;
    }
    // Every frame fills exactly its nominal length.
    EXPECT_EQ(e.bytes.size(), total_bytes);
  }
}

TEST(FrameAccounting, TimeStampsCountSamplesIn27MHzTicks) {
  struct row {
    std::int32_t layer, mode, code, rate;
    std::vector<std::int64_t> pinned;
  };
  const row rows[] = {
      {2, mono, 8, 48000, {0, 648000, 1296000}}, {2, mono, 8, 44100, {0, 705306, 1410612}},
      {2, mono, 8, 32000, {0, 972000}},          {1, mono, 8, 44100, {0, 235102, 470204}},
      {1, stereo, 14, 32000, {0, 324000}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(::testing::Message() << "layer " << r.layer << " rate " << r.rate);
    const mpeg_a_settings s = stream_settings(r.layer, r.mode, r.code, 2, 0);
    const int channels = r.mode == mono ? 1 : 2;
    const std::int64_t spf = r.layer == 1 ? 384 : 1152;
    const std::size_t frames = r.layer == 1 ? 30 : 10;
    const auto pcm = signal_bytes(channels, static_cast<std::size_t>(spf) * frames, r.rate);
    const encoded_stream e = encode_pcm(s, r.rate, pcm, 0);
    ASSERT_EQ(e.frames.size(), frames);
    for (std::size_t k = 0; k < frames; ++k) {
      // Integer oracle: floor(k x samples x 27 MHz / rate).
      const std::int64_t expected = static_cast<std::int64_t>(k) * spf * 27000000 / r.rate;
      EXPECT_EQ(e.frames[k].time_stamp, expected) << "frame " << k + 1;
      if (k < r.pinned.size()) {
        EXPECT_EQ(e.frames[k].time_stamp, r.pinned[k]);
      }
    }
  }
}

TEST(PutBytes, NullPcmFlushesThePartialFrameAndTheStreamGoesOn) {
  const mpeg_a_settings s = stream_settings(2, stereo, 11, 2, 1);
  const auto pcm = signal_bytes(2, 1152 * 3, 48000);
  const std::size_t first = 3000;  // 1500 values: part of the first frame
  recording_host host;
  recording_stream rs(4096);
  mpeg_a_encoder* enc = mpegOutAudioNew(host.lookup(), &s, 0, 0, 48000);
  ASSERT_NE(enc, nullptr);
  ASSERT_EQ(mpegOutAudioInit(enc, rs.stream()), 0);
  // With nothing staged a flush returns 0 and calls nothing of the stream.
  std::size_t calls = rs.calls().size();
  EXPECT_EQ(mpegOutAudioPutBytes(enc, nullptr, 0), 0);
  EXPECT_EQ(rs.calls().size(), calls);
  EXPECT_EQ(mpegOutAudioPutBytes(enc, pcm.data(), first), 0);
  EXPECT_EQ(rs.frames().size(), 0u);
  EXPECT_EQ(mpegOutAudioPutBytes(enc, nullptr, 1234), 0);
  EXPECT_EQ(rs.frames().size(), 1u);
  calls = rs.calls().size();
  EXPECT_EQ(mpegOutAudioPutBytes(enc, nullptr, 0), 0);
  EXPECT_EQ(rs.calls().size(), calls);
  EXPECT_EQ(
      mpegOutAudioPutBytes(enc, pcm.data() + first, static_cast<std::uint32_t>(pcm.size() - first)),
      0);
  EXPECT_EQ(mpegOutAudioDone(enc, 0), 0);
  mpegOutAudioFree(enc);

  // Oracle: the same stream with the flushed frame's gap filled by zeros.
  std::vector<std::uint8_t> filled(4608 + pcm.size() - first, 0);
  for (std::size_t i = 0; i < pcm.size(); ++i) filled[i < first ? i : i + 4608 - first] = pcm[i];
  const encoded_stream expected = encode_pcm(s, 48000, filled, 0);
  EXPECT_EQ(rs.bytes(), expected.bytes);
  ASSERT_EQ(rs.frames().size(), expected.frames.size());
  for (std::size_t k = 0; k < expected.frames.size(); ++k) {
    EXPECT_EQ(rs.frames()[k].frame.time_stamp, expected.frames[k].time_stamp);
  }
}

TEST(Done, EncodesTheStagedValuesPaddedWithZerosOnce) {
  const mpeg_a_settings s = stream_settings(1, stereo, 14, 2, 0);
  const auto pcm = signal_bytes(2, 384 * 2 + 50, 48000);  // 100 values staged
  const encoded_stream e = encode_pcm(s, 48000, pcm, 0);
  EXPECT_EQ(e.frames_after_call, (std::vector<std::size_t>{2}));
  ASSERT_EQ(e.frames.size(), 3u);
  std::vector<std::uint8_t> padded = pcm;
  padded.resize(384 * 3 * 4, 0);
  EXPECT_EQ(e.bytes, encode_pcm(s, 48000, padded, 0).bytes);

  // Nothing staged: Done adds no frame.
  const std::vector<std::uint8_t> exact(pcm.begin(), pcm.begin() + 384 * 2 * 4);
  EXPECT_EQ(encode_pcm(s, 48000, exact, 0).frames.size(), 2u);
}

TEST(Done, StatisticsLine) {
  struct row {
    std::int32_t layer, mode, code, rate;
    std::size_t samples;
    std::string line;
  };
  const row rows[] = {
      // 2 frames of 672 slots of 8 bits over 1152 samples each.
      {2, stereo, 11, 48000, 1152 * 2,
       "Avg slots/frame = 672.000; b/smp = 4.67; br = 224.000 kbps."},
      // 14 frames of 731 or 732 bytes, 6 of them padded: 10240 bytes.
      {2, stereo, 11, 44100, 1152 * 14,
       "Avg slots/frame = 731.429; b/smp = 5.08; br = 224.000 kbps."},
      // 3 frames of 48 slots of 32 bits over 384 samples each.
      {1, mono, 4, 32000, 384 * 3 - 10,
       "Avg slots/frame = 48.000; b/smp = 4.00; br = 128.000 kbps."},
      {2, mono, 8, 32000, 0, "Avg slots/frame = no frame encoded"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.line);
    const mpeg_a_settings s = stream_settings(r.layer, r.mode, r.code, 2, 0);
    const auto pcm = signal_bytes(r.mode == mono ? 1 : 2, r.samples, r.rate);
    const encoded_stream e = encode_pcm(s, r.rate, pcm, 0);
    EXPECT_EQ(e.info_texts, (std::vector<std::string>{r.line}));
    EXPECT_TRUE(e.error_texts.empty());
    EXPECT_EQ(e.done_result, 0);
  }
}

TEST(Done, AbortWritesNoFrameAndNoStatistics) {
  const mpeg_a_settings s = stream_settings(2, stereo, 11, 2, 0);
  const auto pcm = signal_bytes(2, 1152 + 100, 48000);
  const encoded_stream e = encode_pcm(s, 48000, pcm, 0, 4096, /*abort=*/1);
  EXPECT_EQ(e.done_result, 0);
  EXPECT_EQ(e.frames.size(), 1u);
  EXPECT_TRUE(e.info_texts.empty());
  EXPECT_EQ(
      e.bytes,
      encode_pcm(s, 48000, std::vector<std::uint8_t>(pcm.begin(), pcm.begin() + 4608), 0).bytes);
}

}  // namespace
}  // namespace mpaenc::test
