// SPDX-License-Identifier: BSD-2-Clause
// Scalar kernels of model 1 and the model's kernel sets.
#include "psycho/model1_kernels.h"

#include <cstdint>

#include "psycho/model1_state.h"
#include "psycho/model1_tonal.h"

namespace mpaenc {

// Works in place from the widest butterflies down, so the results end in bit-reversed order and
// the last loop gathers the energies by line. The input is only read.
void m1_fft_scalar(model1_state& st, std::int32_t n) {
  double* re = st.m1_re;
  double* im = st.m1_im;
  const double* x = st.m1_fft_input;
  const double* ur = st.m1_u_re;
  const double* ui = st.m1_u_im;

  const std::int32_t h0 = n / 2;
  for (std::int32_t j = 0; j < h0; ++j) {
    const double dr = x[j] - x[j + h0];
    re[j] = x[j] + x[j + h0];
    im[j] = 0.0;
    re[j + h0] = dr * ur[j];
    im[j + h0] = dr * ui[j];
  }

  // For n = 512, h runs 128, 64, .. 2; half-width 1 is left to the energy loop below.
  for (std::int32_t h = n / 4; h >= 2; h /= 2) {
    // Each stage's h factors follow those of the stage before: for n = 512, h = 128 reads from 256
    // and h = 64 from 384.
    const std::int32_t base = n - 2 * h;
    for (std::int32_t b = 0; b < n; b += 2 * h) {
      for (std::int32_t j = 0; j < h; ++j) {
        const std::int32_t i = b + j;
        const std::int32_t p = i + h;
        const double tr = re[i] + re[p];
        const double ti = im[i] + im[p];
        // Both differences are formed before any store, since re[i] and im[i] are overwritten and
        // each product needs both.
        const double dr = re[i] - re[p];
        const double di = im[i] - im[p];
        re[i] = tr;
        im[i] = ti;
        re[p] = dr * ur[base + j] - di * ui[base + j];
        im[p] = dr * ui[base + j] + di * ur[base + j];
      }
    }
  }

  double* pe = st.m1_pair_energy;
  for (std::int32_t i = 0; i < n; i += 2) {
    const double r0 = re[i] + re[i + 1];
    const double i0 = im[i] + im[i + 1];
    pe[i / 2] = r0 * r0 + i0 * i0;
  }
  for (std::int32_t k = 0; k < h0; ++k) st.m1_energy[k] = pe[st.m1_line_pair[k]];
}

// The header's extern declaration gives this const object external linkage.
const m1_kernel_set m1_scalar_set = {"scalar", &m1_fft_scalar, &m1_tonal_marks_scalar};
#if defined(__x86_64__)
const m1_kernel_set m1_sse2_set = {"sse2", &m1_fft_sse2, &m1_tonal_marks_sse2};
const m1_kernel_set m1_avx2_set = {"avx2", &m1_fft_avx2, &m1_tonal_marks_avx2};
#endif

}  // namespace mpaenc
