// SPDX-License-Identifier: BSD-2-Clause
// The timing facts that docs/timing.md gives a multiplexer, measured through
// libmpg123 as a black-box decoder: the decoded stream is the input delayed
// by a fixed number of samples per layer (the same at every rate, mode and
// model), padded at the end with the silence that completes the last frame;
// frame n's time_stamp is the start of its input samples in 27 MHz ticks;
// and cutting the decoded output as the page says gives back the input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "stream/mpg123_decode.h"
#include "support/engine_encode.h"
#include "support/engine_signals.h"

namespace mpaenc::test {
namespace {

// A rising exponential sweep from 150 Hz to 5 kHz over the whole length, at
// 0.3 of full scale, the second channel a quarter period behind: never
// periodic, so the cross-correlation with the decoded output has a single
// peak.
std::vector<std::int16_t> sweep(int channels, std::size_t samples, int rate) {
  std::vector<std::int16_t> pcm(samples * static_cast<std::size_t>(channels));
  const double f0 = 150.0;
  const double f1 = 5000.0;
  const double length_s = static_cast<double>(samples) / rate;
  const double k = std::log(f1 / f0) / length_s;
  for (std::size_t n = 0; n < samples; ++n) {
    const double t = static_cast<double>(n) / rate;
    const double phase = 2.0 * 3.14159265358979 * f0 * (std::exp(k * t) - 1.0) / k;
    for (int ch = 0; ch < channels; ++ch) {
      pcm[n * static_cast<std::size_t>(channels) + static_cast<std::size_t>(ch)] =
          static_cast<std::int16_t>(std::lround(9830.0 * std::sin(phase + ch * 1.5707963)));
    }
  }
  return pcm;
}

// The lag (0 .. max_lag) at which the decoded channel best matches the input
// channel, by normalised cross-correlation.
long best_lag(const std::vector<double>& in, const std::vector<double>& out, long max_lag) {
  long best = -1;
  double best_score = -2.0;
  for (long lag = 0; lag <= max_lag; ++lag) {
    double xy = 0.0;
    double yy = 0.0;
    for (std::size_t n = 0; n + static_cast<std::size_t>(lag) < out.size() && n < in.size(); ++n) {
      const double y = out[n + static_cast<std::size_t>(lag)];
      xy += in[n] * y;
      yy += y * y;
    }
    const double score = yy > 0.0 ? xy / std::sqrt(yy) : 0.0;
    if (score > best_score) {
      best_score = score;
      best = lag;
    }
  }
  return best;
}

// The delays docs/timing.md states, by layer, from its table rows
// "| Layer I | 384 | N |" (plain string handling: std::regex trips GCC's
// uninitialised-use warning under AddressSanitizer).
std::map<int, long> documented_delays() {
  std::ifstream file(std::string(MPAENC_SOURCE_DIR) + "/docs/timing.md");
  std::map<int, long> delays;
  std::string line;
  while (std::getline(file, line)) {
    std::vector<std::string> cells;
    std::stringstream parts(line);
    std::string cell;
    while (std::getline(parts, cell, '|')) {
      const auto first = cell.find_first_not_of(' ');
      const auto last = cell.find_last_not_of(' ');
      cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
    }
    if (cells.size() < 4 || !cells[0].empty()) continue;
    const int layer = cells[1] == "Layer I" ? 1 : cells[1] == "Layer II" ? 2 : 0;
    if (layer == 0 || cells[3].empty() ||
        cells[3].find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    delays[layer] = std::stol(cells[3]);
  }
  return delays;
}

struct timing_case {
  std::int32_t layer;
  std::int32_t mode;
  std::int32_t bitrate_code;
  std::int32_t psy_model;
  int rate;
  std::size_t samples;  // per channel; not a whole number of frames
};

TEST(Timing, DecodedStreamIsTheInputDelayedByTheDocumentedSamples) {
  const std::map<int, long> documented = documented_delays();
  ASSERT_EQ(documented.size(), 2u) << "docs/timing.md lists no delay for each layer";
  const timing_case cases[] = {
      {2, 0, 14, 2, 48000, 20000}, {2, 3, 10, 1, 44100, 15000}, {2, 1, 11, 2, 32000, 12345},
      {1, 0, 14, 2, 48000, 9000},  {1, 3, 8, 1, 44100, 7001},   {1, 2, 12, 2, 32000, 8888},
  };
  for (const timing_case& c : cases) {
    SCOPED_TRACE("Layer " + std::to_string(c.layer) + " mode " + std::to_string(c.mode) + " " +
                 std::to_string(c.rate) + " Hz model " + std::to_string(c.psy_model));
    const int channels = c.mode == 3 ? 1 : 2;
    const std::size_t spf = c.layer == 1 ? 384 : 1152;
    const long delay = documented.at(c.layer);
    const std::vector<std::int16_t> pcm = sweep(channels, c.samples, c.rate);
    const encoded_stream s =
        encode_pcm(stream_settings(c.layer, c.mode, c.bitrate_code, c.psy_model, 0), c.rate,
                   pcm_bytes(pcm), 1000);
    ASSERT_TRUE(s.created);
    const decoded_stream d = decode_mpeg_audio(s.bytes);
    ASSERT_TRUE(d.ok) << d.error;
    ASSERT_EQ(d.channels, channels);

    // End padding: the last frame is completed with silence, nothing more.
    const std::size_t frames = (c.samples + spf - 1) / spf;
    ASSERT_EQ(s.frames.size(), frames);
    const std::size_t decoded = d.pcm.size() / static_cast<std::size_t>(channels);
    EXPECT_EQ(decoded, frames * spf);

    // time_stamp: the start of frame n's input samples in 27 MHz ticks.
    for (std::size_t n = 0; n < s.frames.size(); ++n) {
      const auto start = static_cast<std::int64_t>(n * spf);
      EXPECT_EQ(s.frames[n].time_stamp, start * 27000000 / c.rate) << "frame " << n;
    }

    for (int ch = 0; ch < channels; ++ch) {
      const std::vector<double> in = channel_of(pcm, channels, ch);
      const std::vector<double> out = channel_of(d.pcm, channels, ch);
      EXPECT_EQ(best_lag(in, out, 1500), delay) << "channel " << ch;
      // The trim of docs/timing.md: drop `delay` samples, keep the input's
      // length, or what the stream holds when the last frame's silence is
      // shorter than the delay.
      const std::size_t kept = std::min(c.samples, decoded - static_cast<std::size_t>(delay));
      EXPECT_GT(kept, c.samples - static_cast<std::size_t>(delay));
      double signal = 0.0;
      double noise = 0.0;
      for (std::size_t n = 0; n < kept; ++n) {
        const double e = in[n] - out[n + static_cast<std::size_t>(delay)];
        signal += in[n] * in[n];
        noise += e * e;
      }
      EXPECT_GT(10.0 * std::log10(signal / noise), 20.0) << "channel " << ch;
    }
  }
}

}  // namespace
}  // namespace mpaenc::test
