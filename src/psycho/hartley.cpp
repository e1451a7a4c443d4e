// Real discrete Hartley transform of model 2: split-radix decimation in
// frequency in place, then the bit-reversal swaps from a precomputed list.
#include <cassert>
#include <cmath>
#include <cstdint>

#include "psycho/m2_kernels.h"
#include "psycho/model2.h"
#include "psycho/model2_state.h"

namespace mpaenc {

namespace {

// The nearest double to the square root of 2.
constexpr double sqrt_two = 1.4142135623730951;

[[maybe_unused]] constexpr bool is_supported_size(std::int32_t n) {
  return n >= 4 && n <= 1024 && (n & (n - 1)) == 0;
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
  st.m2_kernels = &m2_best_kernels();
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

// n_total is the size the tables were set up for (hartley_setup).
void hartley_transform(const model2_state& st, double* x, std::int32_t n_total) {
  assert(is_supported_size(n_total));
  const m2_twiddle_kernel twiddle = st.m2_kernels->twiddle;
  std::int32_t e = 1;
  for (std::int32_t n = n_total; n >= 8; n /= 2) {
    const std::int32_t q = n / 4;
    const std::int32_t h = n / 8;
    const std::int32_t offset = n_total / 4 - n_total / (4 * e);
    const double* const cc1 = st.m2_stage_twiddle[0] + offset;
    const double* const ss1 = st.m2_stage_twiddle[1] + offset;
    const double* const cc3 = st.m2_stage_twiddle[2] + offset;
    const double* const ss3 = st.m2_stage_twiddle[3] + offset;
    for (std::int32_t is = n; is <= n_total; is *= 4) {
      for (std::int32_t i0 = is - n; i0 < n_total; i0 += 2 * is) {
        {
          const std::int32_t a = i0;
          const std::int32_t b = a + q;
          const std::int32_t c = b + q;
          const std::int32_t d = c + q;
          const double t1 = x[a] - x[c];
          const double t2 = x[b] - x[d];
          x[a] = x[a] + x[c];
          x[b] = x[b] + x[d];
          x[c] = t1 + t2;
          x[d] = t1 - t2;
        }
        {
          const std::int32_t a = i0 + h;
          const std::int32_t b = a + q;
          const std::int32_t c = b + q;
          const std::int32_t d = c + q;
          const double xa = x[a];
          const double xb = x[b];
          const double xc = x[c];
          const double xd = x[d];
          x[a] = xa + xc;
          x[b] = xb + xd;
          x[c] = sqrt_two * (xa - xc);
          x[d] = sqrt_two * (xb - xd);
        }
        if (h > 2) {
          twiddle(x, i0, q, h, cc1, ss1, cc3, ss3);
        } else if (h == 2) {
          m2_twiddle_one(x, i0, q, 1, cc1[1], ss1[1], cc3[1], ss3[1]);
        }
      }
    }
    e *= 2;
  }
  for (std::int32_t is = 4; is <= n_total; is *= 4) {
    for (std::int32_t i0 = is - 4; i0 < n_total; i0 += 2 * is) {
      const double x0 = x[i0];
      const double x1 = x[i0 + 1];
      const double x2 = x[i0 + 2];
      const double x3 = x[i0 + 3];
      x[i0] = x0 + x2;
      x[i0 + 1] = x1 + x3;
      x[i0 + 2] = x0 - x2;
      x[i0 + 3] = x1 - x3;
    }
  }
  st.m2_kernels->pairs(x, n_total);
  for (std::int32_t p = 0; p < st.m2_swap_count; ++p) {
    const std::int32_t j = st.m2_swaps[p][0];
    const std::int32_t i = st.m2_swaps[p][1];
    const double keep = x[j];
    x[j] = x[i];
    x[i] = keep;
  }
}

}  // namespace mpaenc
