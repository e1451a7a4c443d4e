// SPDX-License-Identifier: BSD-2-Clause
// The processor's instruction-set extensions, for the choice of a kernel set
// (engine/kernels.h).
#pragma once

#include <cstdint>

namespace mpaenc {

// Instruction-set extensions a kernel set may need beyond the x86-64
// baseline (SSE2), as bits.
enum cpu_extension : std::uint32_t {
  cpu_baseline = 0,
  cpu_avx2 = 1u << 0,
  cpu_fma = 1u << 1,
  cpu_popcnt = 1u << 2,
  cpu_avx512f = 1u << 3,
  cpu_avx512vpopcntdq = 1u << 4,
};

// True when this processor has every extension in needs (off x86-64, only
// the baseline is had).
bool cpu_has(std::uint32_t needs);

}  // namespace mpaenc
