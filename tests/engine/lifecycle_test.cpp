// SPDX-License-Identifier: BSD-2-Clause
// Init, PutBytes and Done around the stream's life: the guards for null and
// unbound instances, A001, A002, the failed-output state, a second Init on
// the same instance and instances on two threads.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "engine/encoder.h"
#include "support/engine_encode.h"
#include "support/engine_signals.h"
#include "support/recording_host.h"
#include "support/recording_stream.h"

namespace mpaenc::test {
namespace {

const std::string a001 = "A001:Unknown audio sampling rate";
const std::string a002 = "A002:Could not write to audio file";

mpeg_a_settings layer2_stereo() { return stream_settings(2, 0, 11, 2, 0); }

std::vector<std::uint8_t> two_frames() { return pcm_bytes(tone_noise_pcm(2, 2304, 48000, 3)); }

TEST(Lifecycle, NullInstanceAndNullStream) {
  recording_host host;
  recording_stream rs(4096);
  EXPECT_EQ(mpegOutAudioInit(nullptr, rs.stream()), 2);
  const std::uint8_t pcm[4] = {};
  EXPECT_EQ(mpegOutAudioPutBytes(nullptr, pcm, 4), 2);
  EXPECT_EQ(mpegOutAudioPutBytes(nullptr, nullptr, 0), 2);
  EXPECT_EQ(mpegOutAudioDone(nullptr, 0), 0);
  EXPECT_EQ(mpegOutAudioDone(nullptr, 1), 0);

  const mpeg_a_settings s = layer2_stereo();
  mpeg_a_encoder* enc = mpegOutAudioNew(host.lookup(), &s, 0, 0, 48000);
  ASSERT_NE(enc, nullptr);
  EXPECT_EQ(mpegOutAudioInit(enc, nullptr), 2);
  EXPECT_EQ(mpegOutAudioPutBytes(enc, pcm, 4), 2);
  EXPECT_EQ(mpegOutAudioDone(enc, 0), 0);
  mpegOutAudioFree(enc);
  EXPECT_TRUE(rs.calls().empty());
  EXPECT_TRUE(host.texts("inf_printf").empty());
}

// The calls a stream sees: the area size at Init; per frame the header
// report, the frame's bytes in one commit, a fresh area and the frame report;
// nothing at Done, whose last area stays uncommitted.
TEST(Lifecycle, StreamCallsOfAWholeStream) {
  recording_host host;
  recording_stream rs(4096);
  const mpeg_a_settings s = layer2_stereo();
  mpeg_a_encoder* enc = mpegOutAudioNew(host.lookup(), &s, 0, 0, 48000);
  ASSERT_NE(enc, nullptr);
  ASSERT_EQ(mpegOutAudioInit(enc, rs.stream()), 0);
  EXPECT_EQ(rs.trace(), "size");
  const auto pcm = two_frames();
  ASSERT_EQ(mpegOutAudioPutBytes(enc, pcm.data(), static_cast<std::uint32_t>(pcm.size())), 0);
  ASSERT_EQ(mpegOutAudioDone(enc, 0), 0);
  mpegOutAudioFree(enc);
  EXPECT_EQ(rs.trace(),
            "size header@0 commit(0) size request(4096) commit(672) size request(4096) frame@0 "
            "header@0 commit(672) size request(4096) frame@0");
  ASSERT_EQ(rs.frames().size(), 2u);
  EXPECT_EQ(rs.frames()[0].frame.frame_bytes, 672);
  EXPECT_EQ(rs.frames()[1].frame.time_stamp, 648000);
}

// PutBytes on an instance with no stream bound returns 2 and calls nothing;
// Done on it does nothing. No stream is bound before Init, after a failed
// Init and after Done.
TEST(Lifecycle, NoBoundStreamMeansNoStreamCalls) {
  const auto pcm = two_frames();
  recording_host host;
  const mpeg_a_settings s = layer2_stereo();
  mpeg_a_encoder* enc = mpegOutAudioNew(host.lookup(), &s, 0, 0, 48000);
  ASSERT_NE(enc, nullptr);
  EXPECT_EQ(mpegOutAudioPutBytes(enc, pcm.data(), static_cast<std::uint32_t>(pcm.size())), 2);
  EXPECT_EQ(mpegOutAudioDone(enc, 0), 0);
  EXPECT_TRUE(host.messages.empty());

  recording_stream rs(4096);
  ASSERT_EQ(mpegOutAudioInit(enc, rs.stream()), 0);
  ASSERT_EQ(mpegOutAudioPutBytes(enc, pcm.data(), static_cast<std::uint32_t>(pcm.size())), 0);
  ASSERT_EQ(mpegOutAudioDone(enc, 0), 0);
  const std::size_t calls = rs.calls().size();
  const std::size_t lines = host.messages.size();
  EXPECT_EQ(mpegOutAudioPutBytes(enc, pcm.data(), static_cast<std::uint32_t>(pcm.size())), 2);
  EXPECT_EQ(mpegOutAudioPutBytes(enc, nullptr, 0), 2);
  EXPECT_EQ(mpegOutAudioDone(enc, 0), 0);  // a second Done: no frame, no line
  EXPECT_EQ(rs.calls().size(), calls);
  EXPECT_EQ(host.messages.size(), lines);
  mpegOutAudioFree(enc);
}

TEST(Lifecycle, UnknownSampleRateFailsInitWithA001) {
  recording_host host;
  recording_stream rs(4096);
  const mpeg_a_settings s = layer2_stereo();
  mpeg_a_encoder* enc = mpegOutAudioNew(host.lookup(), &s, 0, 0, 48000);
  ASSERT_NE(enc, nullptr);
  enc->sample_rate = 22050;  // New refuses such rates; only a damaged record has one
  EXPECT_EQ(mpegOutAudioInit(enc, rs.stream()), 2);
  EXPECT_EQ(host.texts("err_printf"), (std::vector<std::string>{a001}));
  // bind asked for the area size; the close committed nothing.
  EXPECT_EQ(rs.trace(), "size");
  const auto pcm = two_frames();
  EXPECT_EQ(mpegOutAudioPutBytes(enc, pcm.data(), static_cast<std::uint32_t>(pcm.size())), 2);
  EXPECT_EQ(mpegOutAudioDone(enc, 0), 0);
  EXPECT_EQ(rs.trace(), "size");
  EXPECT_TRUE(host.texts("inf_printf").empty());
  mpegOutAudioFree(enc);
}

TEST(Lifecycle, AStreamWithAreasOfZeroBytesFailsInitWithA002) {
  recording_host host;
  recording_stream rs(0);
  const mpeg_a_settings s = layer2_stereo();
  mpeg_a_encoder* enc = mpegOutAudioNew(host.lookup(), &s, 0, 0, 48000);
  ASSERT_NE(enc, nullptr);
  EXPECT_EQ(mpegOutAudioInit(enc, rs.stream()), 2);
  EXPECT_EQ(host.texts("err_printf"), (std::vector<std::string>{a002}));
  const std::size_t calls = rs.calls().size();
  const auto pcm = two_frames();
  EXPECT_EQ(mpegOutAudioPutBytes(enc, pcm.data(), static_cast<std::uint32_t>(pcm.size())), 2);
  EXPECT_EQ(mpegOutAudioDone(enc, 0), 0);
  EXPECT_EQ(rs.calls().size(), calls);
  EXPECT_EQ(host.texts("err_printf").size(), 1u);
  EXPECT_TRUE(host.texts("inf_printf").empty());
  mpegOutAudioFree(enc);
}

// After the stream fails, the next completed frame is not encoded: A002 and
// result 2, for every later completed frame too; calls that complete no frame
// return 0; Done still writes the statistics line and returns 0.
TEST(Lifecycle, OutputFailureStopsBeforeTheNextFrame) {
  const auto pcm = pcm_bytes(tone_noise_pcm(2, 1152 * 4, 48000, 5));
  struct row {
    const char* name;
    void (*arm)(recording_stream&);
    std::size_t good_bytes;  // committed before the failure
  };
  const row rows[] = {
      {"request fails", [](recording_stream& r) { r.fail_request_at(1); }, 0},
      {"short commit of frame 2", [](recording_stream& r) { r.short_commit_at(3, 10); }, 672 + 10},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    recording_host host;
    recording_stream rs(4096);
    r.arm(rs);
    const mpeg_a_settings s = layer2_stereo();
    mpeg_a_encoder* enc = mpegOutAudioNew(host.lookup(), &s, 0, 0, 48000);
    ASSERT_NE(enc, nullptr);
    ASSERT_EQ(mpegOutAudioInit(enc, rs.stream()), 0);
    // Frames 1 and 2; with the short commit, frame 2 is the one cut short.
    EXPECT_EQ(mpegOutAudioPutBytes(enc, pcm.data(), 4608), 0);
    EXPECT_EQ(mpegOutAudioPutBytes(enc, pcm.data() + 4608, 4608), r.good_bytes == 0 ? 2 : 0);
    const std::size_t frames = rs.frames().size();
    EXPECT_EQ(mpegOutAudioPutBytes(enc, pcm.data() + 9216, 4000), 0);  // completes nothing
    EXPECT_EQ(mpegOutAudioPutBytes(enc, pcm.data() + 13216, 608), 2);
    EXPECT_EQ(mpegOutAudioPutBytes(enc, pcm.data(), 4608), 2);
    EXPECT_EQ(rs.frames().size(), frames);
    EXPECT_EQ(rs.bytes().size(), r.good_bytes);
    const std::size_t failures = r.good_bytes == 0 ? 3 : 2;
    EXPECT_EQ(host.texts("err_printf"), std::vector<std::string>(failures, a002));
    EXPECT_EQ(mpegOutAudioDone(enc, 0), 0);
    // The statistics line comes last. A frame cut short by the failure may
    // have counted a part slot (its header word and sample block are not
    // counted once the writer has failed) and report it before.
    const std::vector<std::string> lines = host.texts("inf_printf");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("Avg slots/frame = ", 0), 0u) << lines.back();
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i].rfind("Sent ", 0), 0u);
    EXPECT_EQ(rs.bytes().size(), r.good_bytes);
    EXPECT_FALSE(rs.overrun());
    mpegOutAudioFree(enc);
  }
}

// A second Init starts a new stream: its bytes equal a fresh instance's,
// whether the first stream was finished or left in the middle.
TEST(Lifecycle, SecondInitStartsANewStream) {
  struct row {
    std::int32_t layer, mode, code, model, crc;
    bool finish_first;
  };
  const row rows[] = {
      {2, 1, 11, 1, 1, true},
      {2, 0, 14, 2, 0, false},
      {1, 1, 12, 2, 1, true},
      {1, 3, 8, 1, 0, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(::testing::Message() << "layer " << r.layer << " model " << r.model);
    const mpeg_a_settings s = stream_settings(r.layer, r.mode, r.code, r.model, r.crc);
    const int channels = r.mode == 3 ? 1 : 2;
    const auto first = pcm_bytes(tone_noise_pcm(channels, 1152 * 2 + 77, 44100, 11));
    const auto second = pcm_bytes(tone_noise_pcm(channels, 1152 * 2, 44100, 12));
    const encoded_stream fresh = encode_pcm(s, 44100, second, 0);

    recording_host host;
    mpeg_a_encoder* enc = mpegOutAudioNew(host.lookup(), &s, 0, 0, 44100);
    ASSERT_NE(enc, nullptr);
    recording_stream one(4096);
    ASSERT_EQ(mpegOutAudioInit(enc, one.stream()), 0);
    ASSERT_EQ(mpegOutAudioPutBytes(enc, first.data(), static_cast<std::uint32_t>(first.size())), 0);
    if (r.finish_first) {
      ASSERT_EQ(mpegOutAudioDone(enc, 0), 0);
    }
    recording_stream two(4096);
    ASSERT_EQ(mpegOutAudioInit(enc, two.stream()), 0);
    ASSERT_EQ(mpegOutAudioPutBytes(enc, second.data(), static_cast<std::uint32_t>(second.size())),
              0);
    ASSERT_EQ(mpegOutAudioDone(enc, 0), 0);
    mpegOutAudioFree(enc);
    EXPECT_EQ(two.bytes(), fresh.bytes);
    ASSERT_EQ(two.frames().size(), fresh.frames.size());
    EXPECT_EQ(two.frames()[0].frame.time_stamp, 0);
  }
}

TEST(Lifecycle, TwoInstancesOnTwoThreadsGiveTheBytesOfOneAlone) {
  const mpeg_a_settings a = stream_settings(2, 1, 14, 1, 1);
  const mpeg_a_settings b = stream_settings(2, 0, 11, 2, 0);
  const auto pcm_a = pcm_bytes(tone_noise_pcm(2, 1152 * 6, 48000, 21));
  const auto pcm_b = pcm_bytes(tone_noise_pcm(2, 1152 * 6, 44100, 22));
  const encoded_stream alone_a = encode_pcm(a, 48000, pcm_a, 0);
  const encoded_stream alone_b = encode_pcm(b, 44100, pcm_b, 0);
  encoded_stream ta;
  encoded_stream tb;
  // Each thread has its own recording host (they are per thread).
  std::thread t1([&] { ta = encode_pcm(a, 48000, pcm_a, 1000); });
  std::thread t2([&] { tb = encode_pcm(b, 44100, pcm_b, 998); });
  t1.join();
  t2.join();
  EXPECT_EQ(ta.bytes, alone_a.bytes);
  EXPECT_EQ(tb.bytes, alone_b.bytes);
  EXPECT_FALSE(ta.bytes.empty());
}

// Layer I frames overlap by 64 samples: samples 0 .. 63 of pcm_frame repeat
// the previous frame's last 64 (zero for the first frame), the new samples
// follow. In mono row 1 stays zero.
TEST(Gather, PcmFrameLayout) {
  struct row {
    std::int32_t layer, mode;
  };
  for (const row r : {row{1, 0}, row{1, 3}, row{2, 0}, row{2, 3}}) {
    SCOPED_TRACE(::testing::Message() << "layer " << r.layer << " mode " << r.mode);
    const int channels = r.mode == 3 ? 1 : 2;
    const std::size_t spf = r.layer == 1 ? 384 : 1152;
    const auto values = tone_noise_pcm(channels, spf * 2, 48000, 9);
    const auto bytes = pcm_bytes(values);
    recording_host host;
    recording_stream rs(4096);
    const mpeg_a_settings s = stream_settings(r.layer, r.mode, 14, 2, 0);
    mpeg_a_encoder* enc = mpegOutAudioNew(host.lookup(), &s, 0, 0, 48000);
    ASSERT_NE(enc, nullptr);
    ASSERT_EQ(mpegOutAudioInit(enc, rs.stream()), 0);
    const std::size_t frame_bytes = spf * 2 * static_cast<std::size_t>(channels);
    for (std::size_t f = 0; f < 2; ++f) {
      ASSERT_EQ(mpegOutAudioPutBytes(enc, bytes.data() + f * frame_bytes,
                                     static_cast<std::uint32_t>(frame_bytes)),
                0);
      const std::size_t offset = r.layer == 1 ? 64 : 0;
      for (int ch = 0; ch < 2; ++ch) {
        for (std::size_t i = 0; i < spf + offset; ++i) {
          std::int16_t expected = 0;
          const std::size_t t = f * spf + i - offset;  // sample index in the input
          if (ch < channels && i + f * spf >= offset) {
            expected =
                values[t * static_cast<std::size_t>(channels) + static_cast<std::size_t>(ch)];
          }
          ASSERT_EQ(enc->pcm_frame[ch][i], expected) << "frame " << f << " ch " << ch << " i " << i;
        }
      }
    }
    EXPECT_EQ(mpegOutAudioDone(enc, 1), 0);
    mpegOutAudioFree(enc);
  }
}

// A frame whose bit count is not a whole number of slots is reported with
// its bits, slots and remainder, passed as longs. Only a record with changed
// slot arithmetic can produce one: with 12-bit slots and 671 of them a frame
// ends inside a byte, and the next frame counts the 4 alignment bits.
TEST(FrameAccounting, SentBitsLineForAFrameOfPartSlots) {
  recording_host host;
  recording_stream rs(4096);
  const mpeg_a_settings s = layer2_stereo();
  mpeg_a_encoder* enc = mpegOutAudioNew(host.lookup(), &s, 0, 0, 48000);
  ASSERT_NE(enc, nullptr);
  ASSERT_EQ(mpegOutAudioInit(enc, rs.stream()), 0);
  enc->bits_per_slot = 12;
  enc->whole_slots = 671;
  const auto pcm = two_frames();
  ASSERT_EQ(mpegOutAudioPutBytes(enc, pcm.data(), static_cast<std::uint32_t>(pcm.size())), 0);
  EXPECT_EQ(host.texts("inf_printf"),
            (std::vector<std::string>{"Sent 8056 bits = 671 slots plus 4\n"}));
  EXPECT_EQ(mpegOutAudioDone(enc, 1), 0);
  mpegOutAudioFree(enc);
}

}  // namespace
}  // namespace mpaenc::test
