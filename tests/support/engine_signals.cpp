// SPDX-License-Identifier: BSD-2-Clause
// Seeded test signals and settings for whole-stream tests.
#include "support/engine_signals.h"

#include <cmath>
#include <numbers>

#include "support/xorshift.h"

namespace mpaenc::test {

namespace {

// Clamping comes before the cast because converting an out-of-range double is undefined. Full
// scale is symmetric: 1.0 gives 32767 and -1.0 gives -32767.
std::int16_t to_pcm(double x) {
  const double v = std::round(x * 32767.0);
  return static_cast<std::int16_t>(std::fmax(-32768.0, std::fmin(32767.0, v)));
}

}  // namespace

// Takes one or two channels, as the tone and noise tables have two rows. Channel 0 is the same in
// mono and stereo, since each channel draws from its own generator.
std::vector<std::int16_t> tone_noise_pcm(int channels, std::size_t samples, int sample_rate,
                                         std::uint32_t seed) {
  struct tone {
    double hz, amplitude;
  };
  // The largest possible sum is 0.30 + 0.20 + 0.01 = 0.51, so the clamp never acts on this signal.
  const tone tones[2][2] = {{{440.0, 0.30}, {2500.0, 0.20}}, {{1000.0, 0.25}, {4000.0, 0.20}}};
  // The added constants keep seed 0 from giving a zero state, which xorshift can never leave.
  xorshift32 noise[2] = {{seed * 2654435761u + 1u}, {seed * 2246822519u + 7u}};
  std::vector<std::int16_t> out;
  out.reserve(samples * static_cast<std::size_t>(channels));
  for (std::size_t i = 0; i < samples; ++i) {
    // Computed from i each time, so rounding errors don't build up over long signals.
    const double t = static_cast<double>(i) / static_cast<double>(sample_rate);
    for (int ch = 0; ch < channels; ++ch) {
      double x = 0.01 * noise[ch].uniform();
      for (const tone& k : tones[ch])
        x += k.amplitude * std::sin(2.0 * std::numbers::pi * k.hz * t);
      out.push_back(to_pcm(x));
    }
  }
  return out;
}

std::vector<double> channel_of(const std::vector<std::int16_t>& pcm, int channels, int ch) {
  std::vector<double> out;
  out.reserve(pcm.size() / static_cast<std::size_t>(channels));
  // Channel 1 of stereo reads values 1, 3, 5 and so on.
  for (std::size_t i = static_cast<std::size_t>(ch); i < pcm.size();
       i += static_cast<std::size_t>(channels)) {
    out.push_back(pcm[i]);
  }
  return out;
}

std::vector<std::uint8_t> pcm_bytes(const std::vector<std::int16_t>& values) {
  std::vector<std::uint8_t> out;
  out.reserve(values.size() * 2);
  for (std::int16_t v : values) {
    // The unsigned copy keeps the two's complement bits, so -2 becomes 0xFFFE and goes out as FE,
    // FF on any host.
    const auto u = static_cast<std::uint16_t>(v);
    out.push_back(static_cast<std::uint8_t>(u & 0xff));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return out;
}

mpeg_a_settings stream_settings(std::int32_t layer, std::int32_t mode, std::int32_t bitrate_code,
                                std::int32_t psy_model, std::int32_t crc_state) {
  mpeg_a_settings s{};
  s.mode = mode;
  s.layer = layer;
  s.psy_model = psy_model;
  s.bitrate_code = bitrate_code;
  s.crc_state = crc_state;
  return s;
}

}  // namespace mpaenc::test
