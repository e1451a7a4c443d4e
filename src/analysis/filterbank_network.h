// SPDX-License-Identifier: BSD-2-Clause
// The butterfly network of the filterbank's 32-point cosine transform, as
// templates on the value type: double for one block, or a vector of doubles
// whose lanes are independent blocks, each lane with exactly the operations
// and order of one double. Shared by the scalar code and the vector kernels,
// so that every kernel set runs the same arithmetic.
#pragma once

#include <cstdint>

namespace mpaenc {
namespace fb_network {

// The 4-bit bit reversals of 0 .. 7, as a constant so that every index of a stage is known when it
// is compiled.
inline constexpr std::int32_t twiddle_order[8] = {0, 8, 4, 12, 2, 10, 6, 14};

// The 5-bit bit reversals of 0 .. 31: the order in which the butterfly
// network leaves its outputs.
inline constexpr std::int32_t output_order[32] = {0,  16, 8,  24, 4,  20, 12, 28, 2,  18, 10,
                                                  26, 6,  22, 14, 30, 1,  17, 9,  25, 5,  21,
                                                  13, 29, 3,  19, 11, 27, 7,  23, 15, 31};

// The butterflies of one group of one stage of the network: group half-width
// v (16, 8, 4, 2), the group's first value g (a multiple of 2v). Templates on
// v and g, so the compiler knows every index; the arithmetic and its order
// are those of the network. Always inlined, so that a vector kernel built for
// a wider instruction set compiles them with that set.
template <typename T, std::int32_t v, std::int32_t g>
[[gnu::always_inline]] inline void cosine_group(const double* c, T (&s)[32]) {
  constexpr std::int32_t h = v / 2;
  constexpr std::int32_t t = twiddle_order[g / (2 * v)];
  constexpr std::int32_t i2 = g + h;
  {
    const double a = c[h + t];
    const double b = c[32 - h - t];
    const T A = s[g];
    const T B = s[32 - i2];
    const T G = s[i2];
    const T K = s[32 - i2 - h];
    const T H = b * B + a * G;
    const T F = a * B - b * G;
    s[32 - i2] = A - H;
    s[g] = A + H;
    s[i2] = K + F;
    s[32 - i2 - h] = K - F;
  }
  if constexpr (v > 2) {
    const double P = c[v + 2 * t];
    const double Q = c[32 - v - 2 * t];
    for (std::int32_t l = 1; l <= h - 1; ++l) {
      const T I = s[32 - v - g + l];
      const T K = s[g + v - l];
      const T G = s[g + l];
      const T O = s[32 - l - g];
      const T L = Q * I + P * K;
      const T J = P * I - Q * K;
      s[32 - v - g + l] = G - L;
      s[g + l] = G + L;
      s[g + v - l] = -O - J;
      s[32 - l - g] = O - J;
    }
  }
}

// Group g of half-width v and then, depth first, the groups of the later
// stages within it. The groups of a stage touch disjoint values, and those
// of the next stage within group g are the groups g and 32 - g - v of
// half-width v / 2, which touch only g's values; so the order is a
// rearrangement of the stage-by-stage one that gives every butterfly the
// same inputs, and each group's values stay together while they are worked
// on.
template <typename T, std::int32_t v, std::int32_t g>
[[gnu::always_inline]] inline void cosine_subtree(const double* c, T (&s)[32]) {
  cosine_group<T, v, g>(c, s);
  if constexpr (v > 2) {
    cosine_subtree<T, v / 2, g>(c, s);
    cosine_subtree<T, v / 2, 32 - g - v>(c, s);
  }
}

// A split-radix style butterfly network over the cosine table c, in place;
// it leaves S[k] = sum over n of s[n] cos((2k + 1) n pi / 64) in s at
// output_order[k]. Each butterfly reads all its inputs before it writes.
template <typename T>
[[gnu::always_inline]] inline void cosine_network(const double* c, T (&s)[32]) {
  const T u = s[16] * 0.7071067811865476;
  s[16] = s[0] - u;
  s[0] = s[0] + u;

  cosine_subtree<T, 16, 0>(c, s);
}

}  // namespace fb_network
}  // namespace mpaenc
