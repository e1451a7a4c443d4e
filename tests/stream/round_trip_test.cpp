// SPDX-License-Identifier: BSD-2-Clause
// Whole streams decoded by libmpg123 as a black box: every layer, mode,
// sampling rate, CRC setting and model at the lowest valid, a middle and the
// highest bit rate must decode without error or resync, with the expected
// frames, and reproduce the input closely enough that coding faults show.
#include <gtest/gtest.h>
#include <mpg123.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "stream/mpg123_decode.h"
#include "support/engine_encode.h"
#include "support/engine_signals.h"
#include "support/stream_matrix.h"

namespace mpaenc::test {
namespace {

// --- CRC-16 of ISO/IEC 11172-3, an oracle independent of the library -------

class bit_reader {
 public:
  explicit bit_reader(const std::vector<std::uint8_t>& bytes, std::size_t first_byte)
      : bytes_(bytes), pos_(first_byte * 8) {}
  std::uint32_t read(int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i, ++pos_) {
      const std::size_t byte = pos_ / 8;
      const std::uint32_t bit = byte < bytes_.size() ? (bytes_[byte] >> (7 - pos_ % 8)) & 1u : 0u;
      v = v << 1 | bit;
    }
    return v;
  }

 private:
  const std::vector<std::uint8_t>& bytes_;
  std::size_t pos_;
};

struct crc16 {
  std::uint32_t r = 0xffff;
  void feed(std::uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) {
      const std::uint32_t bit = value >> i & 1u;
      const std::uint32_t carry = r >> 15 & 1u;
      r = r << 1 & 0xffff;
      if (carry != bit) r ^= 0x8005;
    }
  }
};

// Allocation field widths (nbal) of the Layer II tables B.2a .. B.2d, chosen
// as the standard's Table 3-B.2 does from the rate and the bit rate per
// channel.
std::vector<int> layer2_nbal(long rate, int kbps_per_channel) {
  std::vector<int> nbal;
  auto run = [&](int count, int width) {
    nbal.insert(nbal.end(), static_cast<std::size_t>(count), width);
  };
  const bool low = kbps_per_channel <= 48;
  if (low && rate != 32000) {  // B.2c
    run(2, 4), run(6, 3);
  } else if (low) {  // B.2d
    run(2, 4), run(10, 3);
  } else if (rate == 48000 || kbps_per_channel <= 80) {  // B.2a
    run(11, 4), run(12, 3), run(4, 2);
  } else {  // B.2b
    run(11, 4), run(12, 3), run(7, 2);
  }
  return nbal;
}

// The CRC a frame should carry: over the header's last 16 bits and the
// allocation (Layer II: and SCFSI) fields that follow the CRC word.
std::uint32_t expected_crc(const decoded_frame& f) {
  crc16 crc;
  crc.feed(f.header & 0xffff, 16);
  const int mode = static_cast<int>(f.header >> 6 & 3);
  const int mode_ext = static_cast<int>(f.header >> 4 & 3);
  const int channels = mode == 3 ? 1 : 2;
  const int bound = mode == 1 ? 4 * (mode_ext + 1) : 32;
  bit_reader in(f.body, 2);  // after the CRC word
  if (f.layer == 1) {
    for (int sb = 0; sb < 32; ++sb) {
      for (int ch = 0; ch < (sb < bound ? channels : 1); ++ch) crc.feed(in.read(4), 4);
    }
    return crc.r;
  }
  const std::vector<int> nbal = layer2_nbal(f.rate, f.bitrate / channels);
  const int sblimit = static_cast<int>(nbal.size());
  std::uint32_t alloc[2][32] = {};
  for (int sb = 0; sb < sblimit; ++sb) {
    const int width = nbal[static_cast<std::size_t>(sb)];
    if (sb < bound) {
      for (int ch = 0; ch < channels; ++ch) crc.feed(alloc[ch][sb] = in.read(width), width);
    } else {
      crc.feed(alloc[0][sb] = in.read(width), width);
      alloc[1][sb] = alloc[0][sb];
    }
  }
  for (int sb = 0; sb < sblimit; ++sb) {
    for (int ch = 0; ch < channels; ++ch) {
      if (alloc[ch][sb] != 0) crc.feed(in.read(2), 2);
    }
  }
  return crc.r;
}

// --- Signal comparison --------------------------------------------------------

// Delay from input to decoded output, in samples: the analysis and synthesis
// filterbanks of ISO/IEC 11172-3 together delay by 481 samples; Layer I
// frames start 64 samples before their new samples (the overlap the frame
// loop carries), which delays Layer I by 64 more.
std::size_t codec_delay(std::int32_t layer) { return layer == 1 ? 481 + 64 : 481; }

// SNR in dB of `decoded` (interleaved, `channels`) against channel `ch` of
// the input, shifted by `delay`, over samples [first, last) of the input.
double snr_db(const std::vector<double>& input, const std::vector<std::int16_t>& decoded,
              int channels, int ch, std::size_t delay, std::size_t first, std::size_t last) {
  double signal = 0.0;
  double noise = 0.0;
  for (std::size_t i = first; i < last; ++i) {
    const std::size_t j =
        (i + delay) * static_cast<std::size_t>(channels) + static_cast<std::size_t>(ch);
    const double y = j < decoded.size() ? decoded[j] : 0.0;
    signal += input[i] * input[i];
    noise += (input[i] - y) * (input[i] - y);
  }
  return 10.0 * std::log10(signal / std::fmax(noise, 1e-9));
}

// Required SNR by bit rate: 14 dB at the lowest valid bit rate, 25 dB at the
// middle one and 30 dB at the highest (measured: at least 15.8, 29.8 and
// 35.9 dB over all streams). Why these catch coding faults, with the signal
// of tone_noise_pcm, in which every tone carries at least 30% of its
// channel's power:
// - swapped channels: the two channels hold unrelated tones, about 0 dB;
// - a lost subband holding a tone: at most 5 dB;
// - a scale factor one step (2 dB) off in a tone's subband: 13 to 17 dB,
//   below the middle and highest thresholds for any tone and below the
//   lowest for the strongest tone;
// - one sample early or late: at most 15 dB (the 2.5 and 4 kHz tones move
//   by a large part of their period), and at least 9 dB below the aligned
//   SNR in every stream, which the 5 dB margin below checks at every rate.
double snr_threshold_db(const stream_case& c) {
  const std::vector<std::int32_t> codes = stream_codes(c.layer, c.mode);
  if (c.code == codes[0]) return 14.0;
  if (c.code == codes[1]) return 25.0;
  return 30.0;
}

class RoundTrip : public ::testing::TestWithParam<stream_case> {};

TEST_P(RoundTrip, DecodesToTheInput) {
  const stream_case c = GetParam();
  const int channels = c.mode == 3 ? 1 : 2;
  const std::size_t spf = c.layer == 1 ? 384 : 1152;
  const std::size_t frames = c.layer == 1 ? 18 : 6;
  const std::size_t samples = spf * frames;
  const auto pcm = tone_noise_pcm(channels, samples, c.rate, static_cast<std::uint32_t>(c.code));
  const mpeg_a_settings s = stream_settings(c.layer, c.mode, c.code, c.model, c.crc);
  const encoded_stream e = encode_pcm(s, c.rate, pcm_bytes(pcm), 0);
  ASSERT_TRUE(e.created);
  ASSERT_EQ(e.init_result, 0);
  ASSERT_EQ(e.frames.size(), frames);

  const decoded_stream d = decode_mpeg_audio(e.bytes);
  ASSERT_TRUE(d.ok) << d.error;
  ASSERT_EQ(d.frames.size(), frames);
  EXPECT_EQ(d.rate, c.rate);
  EXPECT_EQ(d.channels, channels);
  EXPECT_EQ(d.pcm.size(), samples * static_cast<std::size_t>(channels));
  const int kbps = stream_kbps(c.layer, c.code);
  static const int mpg123_modes[] = {MPG123_M_STEREO, MPG123_M_JOINT, MPG123_M_DUAL, MPG123_M_MONO};
  for (std::size_t k = 0; k < frames; ++k) {
    SCOPED_TRACE(::testing::Message() << "frame " << k + 1);
    const decoded_frame& f = d.frames[k];
    EXPECT_EQ(f.layer, c.layer);
    EXPECT_EQ(f.rate, c.rate);
    EXPECT_EQ(f.bitrate, kbps);
    EXPECT_EQ(f.framesize, e.frames[k].frame_bytes);
    // A joint-stereo stream codes each frame in joint or plain stereo.
    if (c.mode == 1) {
      EXPECT_TRUE(f.mode == MPG123_M_JOINT || f.mode == MPG123_M_STEREO) << f.mode;
    } else {
      EXPECT_EQ(f.mode, mpg123_modes[c.mode]);
    }
    EXPECT_EQ(f.crc, c.crc != 0);
    if (c.crc != 0) {
      ASSERT_GE(f.body.size(), 2u);
      EXPECT_EQ(static_cast<std::uint32_t>(f.body[0] << 8 | f.body[1]), expected_crc(f));
    }
  }

  // Compare from the third frame on (the models start from silence) to the
  // end of the input that the decoded output covers.
  const std::size_t delay = codec_delay(c.layer);
  const std::size_t first = 2 * spf;
  const std::size_t last = samples - delay;
  const double threshold = snr_threshold_db(c);
  for (int ch = 0; ch < channels; ++ch) {
    SCOPED_TRACE(::testing::Message() << "channel " << ch);
    const auto input = channel_of(pcm, channels, ch);
    const double snr = snr_db(input, d.pcm, channels, ch, delay, first, last);
    EXPECT_GE(snr, threshold);
    // The output lines up at exactly this delay: one sample off either way
    // is clearly worse.
    EXPECT_GE(snr - snr_db(input, d.pcm, channels, ch, delay - 1, first, last), 5.0);
    EXPECT_GE(snr - snr_db(input, d.pcm, channels, ch, delay + 1, first, last), 5.0);
  }
}

std::string param_name(const ::testing::TestParamInfo<stream_case>& param) {
  return stream_case_name(param.param);
}

INSTANTIATE_TEST_SUITE_P(AllStreams, RoundTrip, ::testing::ValuesIn(all_stream_cases()),
                         param_name);

}  // namespace
}  // namespace mpaenc::test
