// SPDX-License-Identifier: BSD-2-Clause
// Real discrete Hartley transform of model 2: split-radix decimation in
// frequency in place, the stages of width 16 and less segment by segment
// (m2_kernels.h), and the results in bit-reversed order out of place.
#include <cassert>
#include <cmath>
#include <cstdint>

#include "psycho/m2_kernels.h"
#include "psycho/model2.h"
#include "psycho/model2_state.h"

namespace mpaenc {

namespace {

[[maybe_unused]] constexpr bool is_supported_size(std::int32_t n) {
  return n >= 4 && n <= 1024 && (n & (n - 1)) == 0;
}

// Calls visit(i0) for the first value i0 of each block of width n in the
// split-radix order of a transform of size n_total.
template <class Visit>
void for_each_block(std::int32_t n, std::int32_t n_total, Visit visit) {
  for (std::int32_t is = n; is <= n_total; is *= 4) {
    for (std::int32_t i0 = is - n; i0 < n_total; i0 += 2 * is) {
      visit(i0);
    }
  }
}

}  // namespace

void hartley_setup(model2_state& st, std::int32_t n) {
  assert(is_supported_size(n));
  const double two_pi = 6.283185307179586;
  for (std::int32_t i = 0; i < n / 4; ++i) {
    st.m2_cos[i] = std::cos(two_pi * static_cast<double>(i) / static_cast<double>(n));
  }
  const std::int32_t quarter = n / 4;
  const std::int32_t half = n / 2;
  for (std::int32_t t = 1; t < n / 8; ++t) {
    double* tw = st.m2_twiddle[t];
    tw[0] = st.m2_cos[t];
    tw[1] = st.m2_cos[quarter - t];
    if (3 * t < quarter) {
      tw[2] = st.m2_cos[3 * t];
      tw[3] = st.m2_cos[quarter - 3 * t];
    } else {
      tw[2] = -st.m2_cos[half - 3 * t];
      tw[3] = st.m2_cos[3 * t - quarter];
    }
  }
  for (std::int32_t e = 1; n / (8 * e) >= 1; e *= 2) {
    const std::int32_t offset = n / 4 - n / (4 * e);
    for (std::int32_t j = 1; j < n / (8 * e); ++j) {
      for (std::int32_t k = 0; k < 4; ++k) {
        st.m2_stage_twiddle[k][offset + j] = st.m2_twiddle[j * e][k];
      }
    }
  }
  for (std::int32_t k = 0; k < 64; ++k) {
    st.m2_seg_start[k] = 0;
    st.m2_seg_wide[k] = 0;
  }
  if (n >= 16) {
    std::int32_t bits = 0;
    while ((16 << bits) < n) {
      ++bits;
    }
    for (std::int32_t k = 0; k < n / 16; ++k) {
      std::int32_t m = 0;
      for (std::int32_t b = 0; b < bits; ++b) {
        m = (m << 1) | ((k >> b) & 1);
      }
      st.m2_seg_start[k] = 16 * m;
    }
    for_each_block(16, n, [&](std::int32_t i0) {
      for (std::int32_t k = 0; k < n / 16; ++k) {
        if (st.m2_seg_start[k] == i0) {
          st.m2_seg_wide[k] = 1;
        }
      }
    });
  }
  for (std::int32_t g = 0; g < 16; ++g) {
    st.m2_seg_mask4[g] = 0;
    for (std::int32_t k = 0; k < 4; ++k) {
      st.m2_seg_mask4[g] |= st.m2_seg_wide[4 * g + k] << k;
    }
  }
  for (std::int32_t g = 0; g < 32; ++g) {
    st.m2_seg_mask2[g] = st.m2_seg_wide[2 * g] | (st.m2_seg_wide[2 * g + 1] << 1);
  }
  // j walks the bit-reversed counterparts of i = 1 .. n - 2; each pair that is
  // out of order is kept once.
  st.m2_swap_count = 0;
  std::int32_t j = 0;
  for (std::int32_t i = 1; i <= n - 2; ++i) {
    std::int32_t k = n;
    do {
      k /= 2;
      j ^= k;
    } while (j < k);
    if (i < j) {
      st.m2_swaps[st.m2_swap_count][0] = j;
      st.m2_swaps[st.m2_swap_count][1] = i;
      ++st.m2_swap_count;
    }
  }
}

void hartley_stages(const model2_state& st, double* x, std::int32_t n_total, std::int32_t first,
                    std::int32_t last, m2_twiddle_kernel twiddle) {
  m2_stages_with(st, x, n_total, first, last, twiddle);
}

}  // namespace mpaenc
