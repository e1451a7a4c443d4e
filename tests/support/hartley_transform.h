// SPDX-License-Identifier: BSD-2-Clause
// Model 2's Hartley transform as a whole, for tests: the library runs its
// stages and tail only inside the analysis kernels.
#pragma once

#include <cstdint>
#include <cstring>

#include "psycho/m2_kernels.h"
#include "psycho/model2_state.h"

namespace mpaenc::test {

// The Hartley transform of size n (4 .. 1024, the size hartley_setup was
// given) of x, in place, by the stages and tail of `kernels`; sizes below 16
// by the scalar tail alone.
inline void hartley_transform(const model2_state& st, const m2_kernel_set& kernels, double* x,
                              std::int32_t n) {
  double out[1024];
  if (n >= 16) {
    kernels.stages(st, x, n);
    kernels.tail(st, x, out, n);
  } else {
    m2_tail_scalar(st, x, out, n);
  }
  std::memcpy(x, out, static_cast<std::size_t>(n) * sizeof(double));
}

}  // namespace mpaenc::test
