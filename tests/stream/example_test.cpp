// SPDX-License-Identifier: BSD-2-Clause
// The README's minimal host (examples/minimal.c) runs and writes a stream
// that libmpg123 decodes to the tones it generated.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "stream/mpg123_decode.h"

namespace mpaenc::test {
namespace {

TEST(Example, MinimalHostWritesADecodableStream) {
  const std::string path = ::testing::TempDir() + "mpaenc_example_minimal.mp2";
  const std::string command = std::string(MPAENC_EXAMPLE_MINIMAL) + " " + path;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream file(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                        std::istreambuf_iterator<char>());
  std::remove(path.c_str());

  const decoded_stream d = decode_mpeg_audio(bytes);
  ASSERT_TRUE(d.ok) << d.error;
  // Two seconds at 48 kHz: 96000 samples, 83 whole frames and a last one
  // padded with silence.
  ASSERT_EQ(d.frames.size(), 84u);
  EXPECT_EQ(d.rate, 48000);
  EXPECT_EQ(d.channels, 2);
  std::size_t total = 0;
  for (const decoded_frame& f : d.frames) {
    EXPECT_EQ(f.layer, 2);
    total += static_cast<std::size_t>(f.framesize);
  }
  EXPECT_EQ(total, bytes.size());

  // The decoded tones match those the example generated, 481 samples later
  // (the delay of the analysis and synthesis filterbanks).
  for (int ch = 0; ch < 2; ++ch) {
    const double hz = ch == 0 ? 440.0 : 660.0;
    double signal = 0.0;
    double noise = 0.0;
    for (long n = 1152; n < 96000 - 1152; ++n) {
      const double t = static_cast<double>(n) / 48000;
      const double x =
          static_cast<std::int16_t>(8000.0 * std::sin(2.0 * 3.14159265358979 * hz * t));
      const double y = d.pcm[static_cast<std::size_t>(n + 481) * 2 + static_cast<std::size_t>(ch)];
      signal += x * x;
      noise += (x - y) * (x - y);
    }
    EXPECT_GT(10.0 * std::log10(signal / noise), 30.0) << "channel " << ch;
  }
}

}  // namespace
}  // namespace mpaenc::test
