// SPDX-License-Identifier: BSD-2-Clause
// The choice between a stage's kernel sets. A stage builds its sets in order
// from the scalar reference to the fastest and states what each one needs
// beyond the x86-64 baseline (SSE2); a processor runs the longest prefix
// whose needs it meets, and the last set of that prefix is the stage's choice.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mpaenc {

// Instruction-set extensions a kernel set may need, as bits.
enum cpu_extension : std::uint32_t {
  cpu_baseline = 0,
  cpu_avx2 = 1u << 0,
  cpu_fma = 1u << 1,
  cpu_popcnt = 1u << 2,
};

// True when this processor has every extension in needs (off x86-64, only
// the baseline is had).
bool cpu_has(std::uint32_t needs);

// How many of a stage's sets, counted from the first, this processor runs.
template <std::size_t N>
std::int32_t runnable_sets(const std::uint32_t (&needs)[N]) {
  std::int32_t count = 0;
  while (count < static_cast<std::int32_t>(N) && cpu_has(needs[count])) ++count;
  return count;
}

}  // namespace mpaenc
