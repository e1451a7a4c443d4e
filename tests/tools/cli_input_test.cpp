// SPDX-License-Identifier: BSD-2-Clause
// The CLI's conversions to 16 bits against the plain definition (scale by
// 32768, NaN as 0, clip, std::lround) on the values where rounding and
// clipping decide: halves of a step and their neighbours, the limits,
// specials, and random values, at lengths that leave every tail.
#include "../../tools/cli_input.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace tools_test {
namespace {

std::int16_t reference(double x) {
  const double s = x * 32768.0;
  if (std::isnan(s)) return 0;
  if (s >= 32767.0) return 32767;
  if (s <= -32768.0) return -32768;
  return static_cast<std::int16_t>(std::lround(s));
}

TEST(CliInput, ToPcm16MatchesTheDefinition) {
  std::vector<double> in;
  const double inf = std::numeric_limits<double>::infinity();
  for (double v :
       {0.0, -0.0, 1.0, -1.0, 2.0, -2.0, 1e300, -1e300, inf, -inf,
        std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::denorm_min(), 0.49999999999999994 / 32768.0}) {
    in.push_back(v);
  }
  // Every half step from -32769 to 32768 and its two neighbours.
  for (int k = -32769; k <= 32768; ++k) {
    const double half = (k + 0.5) / 32768.0;
    in.push_back(half);
    in.push_back(std::nextafter(half, -inf));
    in.push_back(std::nextafter(half, inf));
  }
  std::mt19937_64 rng(23);
  std::uniform_real_distribution<double> wide(-1.2, 1.2);
  for (int i = 0; i < 100000; ++i) in.push_back(wide(rng));

  std::vector<std::uint8_t> out = {0xaa};  // appended after what is there
  mpaenc_cli::to_pcm16(in.data(), in.size(), out);
  ASSERT_EQ(out.size(), 1 + 2 * in.size());
  EXPECT_EQ(out[0], 0xaa);
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < in.size(); ++i) {
    const auto u = static_cast<std::uint16_t>(reference(in[i]));
    if (out[1 + 2 * i] != (u & 0xffu) || out[2 + 2 * i] != (u >> 8)) {
      if (++wrong < 10) ADD_FAILURE() << "value " << i << ": " << in[i];
    }
  }
  EXPECT_EQ(wrong, 0u);
  // Short lengths: the vector steps and the tails give the same values.
  for (std::size_t n = 0; n <= 17; ++n) {
    std::vector<std::uint8_t> part;
    mpaenc_cli::to_pcm16(in.data() + 3, n, part);
    EXPECT_EQ(part, std::vector<std::uint8_t>(out.begin() + 7, out.begin() + 7 + 2 * n)) << n;
  }
}

// The wider inputs' conversions against the same definition on the doubles
// their values stand for: n / 2^31 and the float itself.
TEST(CliInput, WideIntegersAndFloatsMatchTheDefinition) {
  std::vector<std::int32_t> ints = {
      0, 1, -1, INT32_MAX, INT32_MIN, INT32_MAX - 32767, INT32_MIN + 32768};
  std::vector<float> floats = {0.0f,
                               -0.0f,
                               1.0f,
                               -1.0f,
                               3.0f,
                               -3.0f,
                               1e30f,
                               -1e30f,
                               std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(),
                               std::numeric_limits<float>::quiet_NaN(),
                               std::numeric_limits<float>::denorm_min()};
  for (std::int32_t k = -32768; k <= 32767; ++k) {
    const std::int32_t half = k * 65536 + 32768;
    ints.insert(ints.end(), {half - 1, half, half + 1, k * 65536});
    const float h = static_cast<float>(k + 0.5) / 32768.0f;
    floats.insert(floats.end(), {h, std::nextafter(h, -2.0f), std::nextafter(h, 2.0f)});
  }
  std::mt19937 rng(23);
  std::uniform_real_distribution<float> wide(-1.2f, 1.2f);
  for (int i = 0; i < 100000; ++i) {
    ints.push_back(static_cast<std::int32_t>(rng()));
    floats.push_back(wide(rng));
  }
  std::vector<std::int16_t> out(ints.size());
  mpaenc_cli::pcm16_from_int32(ints.data(), ints.size(), out.data());
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < ints.size(); ++i) {
    if (out[i] != reference(ints[i] / 2147483648.0) && ++wrong < 10)
      ADD_FAILURE() << "integer " << ints[i];
  }
  out.assign(floats.size(), 0);
  mpaenc_cli::pcm16_from_float(floats.data(), floats.size(), out.data());
  for (std::size_t i = 0; i < floats.size(); ++i) {
    if (out[i] != reference(static_cast<double>(floats[i])) && ++wrong < 10)
      ADD_FAILURE() << "float " << floats[i];
  }
  // 24-bit little-endian bytes of the same values, their low byte dropped.
  std::vector<std::uint8_t> bytes;
  for (const std::int32_t n : ints) {
    const auto u = static_cast<std::uint32_t>(n);
    bytes.insert(bytes.end(),
                 {static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u >> 16),
                  static_cast<std::uint8_t>(u >> 24)});
  }
  const auto of24 = [&](std::size_t i) {
    return reference(static_cast<std::int32_t>(static_cast<std::uint32_t>(ints[i]) & ~0xffu) /
                     2147483648.0);
  };
  out.assign(ints.size(), 0);
  mpaenc_cli::pcm16_from_int24le(bytes.data(), ints.size(), out.data());
  for (std::size_t i = 0; i < ints.size(); ++i) {
    if (out[i] != of24(i) && ++wrong < 10) ADD_FAILURE() << "24-bit " << (ints[i] >> 8);
  }
  EXPECT_EQ(wrong, 0u);
  // Lengths that leave every tail.
  for (std::size_t n = 0; n <= 17; ++n) {
    std::vector<std::int16_t> part(n);
    std::vector<std::uint8_t> exact(bytes.begin() + 9,
                                    bytes.begin() + 9 + 3 * static_cast<std::ptrdiff_t>(n));
    mpaenc_cli::pcm16_from_int24le(exact.data(), n, part.data());
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(part[i], of24(3 + i));
    mpaenc_cli::pcm16_from_int32(ints.data() + 3, n, part.data());
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(part[i], reference(ints[3 + i] / 2147483648.0));
    mpaenc_cli::pcm16_from_float(floats.data() + 3, n, part.data());
    for (std::size_t i = 0; i < n; ++i)
      EXPECT_EQ(part[i], reference(static_cast<double>(floats[3 + i])));
  }
}

}  // namespace
}  // namespace tools_test
