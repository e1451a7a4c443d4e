// SPDX-License-Identifier: BSD-2-Clause
// xorshift32 (shifts 13, 17, 5): a small seeded generator that gives the same
// values on every platform, for test signals and fuzz filler. Header-only so
// the fuzz targets use it without the test libraries.
#pragma once

#include <cstdint>

namespace mpaenc::test {

struct xorshift32 {
  std::uint32_t state;  // never 0
  std::uint32_t next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
  // Uniform in [-1, 1], from basic double arithmetic only.
  double uniform() { return static_cast<double>(next()) / 4294967295.0 * 2.0 - 1.0; }
};

}  // namespace mpaenc::test
