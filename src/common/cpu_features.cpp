// SPDX-License-Identifier: BSD-2-Clause
// The processor's instruction-set extensions.
#include "common/cpu_features.h"

#include <cstdint>

namespace mpaenc {

bool cpu_has(std::uint32_t needs) {
#if defined(__x86_64__)
  __builtin_cpu_init();
  if ((needs & cpu_avx2) != 0 && !__builtin_cpu_supports("avx2")) return false;
  if ((needs & cpu_fma) != 0 && !__builtin_cpu_supports("fma")) return false;
  if ((needs & cpu_popcnt) != 0 && !__builtin_cpu_supports("popcnt")) return false;
  // The compiler's check includes the operating system's saving of the
  // 512-bit registers.
  if ((needs & cpu_avx512f) != 0 && !__builtin_cpu_supports("avx512f")) return false;
  if ((needs & cpu_avx512vpopcntdq) != 0 && !__builtin_cpu_supports("avx512vpopcntdq")) {
    return false;
  }
  return true;
#else
  return needs == cpu_baseline;
#endif
}

}  // namespace mpaenc
