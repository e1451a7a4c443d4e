// SPDX-License-Identifier: BSD-2-Clause
// Polyphase analysis filterbank of Annex C of ISO/IEC 11172-3: windowing of
// the last 512 samples, folding into 32 values, and a fast 32-point cosine
// transform in place of the 32 x 64 matrixing.
#include "analysis/filterbank.h"

#include <cassert>
#include <cmath>
#include <cstring>

#include "analysis/filterbank_kernels.h"
#include "analysis/filterbank_network.h"
#include "analysis/filterbank_state.h"
#include "common/tables.h"

namespace mpaenc {

namespace {

void build_tables(filterbank_state& fb) {
  fb.fb_tables_ready = 1;
  // pi/64 as the double given, not derived from a pi constant, so the table
  // has the same bits whichever header supplies pi.
  const double pi_64 = 0.04908738521234052;
  for (std::int32_t i = 0; i < 32; ++i) {
    fb.fb_cos[i] = std::cos(static_cast<double>(i) * pi_64);
  }
  for (std::int32_t n = 0; n < 512; ++n) {
    fb.fb_window[n] = analysis_window[511 - n] * 3.0517578125e-05;
  }
  for (std::int32_t n = 0; n < 512; ++n) {
    fb.fb_window_mirror[511 - n] = fb.fb_window[n];
  }
}

using fb_network::cosine_network;
using fb_network::output_order;

}  // namespace

void fb_convert_scalar(const std::int16_t* in, double* out, double* mirror, std::int32_t n) {
  for (std::int32_t i = 0; i < n; ++i) {
    out[i] = static_cast<double>(in[i]);
    mirror[-i] = out[i];
  }
}

void fb_window_and_fold_scalar(const double* h, const double (&w)[512], double (&s)[32]) {
  double p[512];
  for (std::int32_t n = 0; n < 512; ++n) {
    p[n] = h[n] * w[n];
  }
  double y0 = 0.0;
  for (std::int32_t m = 0; m < 512; m += 64) {
    y0 += p[47 + m];
  }
  s[0] = y0;
  for (std::int32_t j = 0; j <= 15; ++j) {
    double sum = 0.0;
    for (std::int32_t m = 0; m < 512; m += 64) {
      sum += p[63 - j + m] + p[31 + j + m];
    }
    s[16 - j] = sum;
  }
  for (std::int32_t k = 0; k <= 14; ++k) {
    double sum = 0.0;
    for (std::int32_t m = 0; m < 512; m += 64) {
      sum += p[30 - k + m] - p[k + m];
    }
    s[17 + k] = sum;
  }
}

void fb_blocks4_scalar(const double* h, const double*, const double (&w)[512],
                       const double (&)[512], const double (&c)[32], double (*out)[32]) {
  for (std::int32_t b = 0; b < 4; ++b) {
    double s[32];
    fb_window_and_fold_scalar(h + 32 * b, w, s);
    cosine_network(c, s);
    for (std::int32_t k = 0; k < 32; ++k) {
      out[b][k] = s[output_order[k]];
    }
  }
}

namespace {

// Moves channel ch's window up by 32 n samples, the 32 n at `in` as doubles
// its newest, and returns the first value of the first of the n windows
// passed on the way (each 32 after the one before); `mirror` receives the
// position of that value in the mirrored history. When the last of them
// would run past the buffer, the newest 480 values of the current window
// first move to the front (and those of the mirror to its back).
const double* take_samples(filterbank_state& fb, std::int32_t ch, const std::int16_t* in,
                           std::int32_t n, const double*& mirror) {
  constexpr std::int32_t last = fb_history_length - 1;
  double* const h = fb.fb_history[ch];
  double* const r = fb.fb_history_mirror[ch];
  std::int32_t start = fb.fb_history_start[ch];
  if (start + 32 * n > fb_history_length - 512) {
    std::memmove(&h[0], &h[start + 32], 480 * sizeof(double));
    std::memmove(&r[fb_history_length - 480], &r[last - (start + 32) - 479], 480 * sizeof(double));
    start = -32;
  }
  fb.fb_kernels->convert(in, h + start + 512, r + last - (start + 512), 32 * n);
  fb.fb_history_start[ch] = start + 32 * n;
  mirror = r + last - (start + 32);
  return h + start + 32;
}

}  // namespace

const fb_kernel_set fb_scalar_set = {"scalar", &fb_convert_scalar, &fb_window_and_fold_scalar,
                                     &fb_blocks4_scalar};
#if defined(__x86_64__)
const fb_kernel_set fb_avx2_set = {"avx2", &fb_convert_avx2, &fb_window_and_fold_avx2,
                                   &fb_blocks4_avx2};
#endif

void filterbank_setup(filterbank_state& fb, const fb_kernel_set& kernels) {
  fb.fb_kernels = &kernels;
  if (fb.fb_tables_ready == 0) {
    build_tables(fb);
  }
  std::memset(fb.fb_history, 0, sizeof fb.fb_history);
  std::memset(fb.fb_history_mirror, 0, sizeof fb.fb_history_mirror);
  fb.fb_history_start[0] = 0;
  fb.fb_history_start[1] = 0;
}

void filterbank_blocks(filterbank_state& fb, const std::int16_t*& cursor, std::int32_t ch,
                       double (*out)[32], std::int32_t count) {
  assert(ch == 0 || ch == 1);
  assert(count % 4 == 0);
  for (std::int32_t b = 0; b < count; b += 4) {
    const double* mirror = nullptr;
    const double* const h = take_samples(fb, ch, cursor, 4, mirror);
    fb.fb_kernels->blocks4(h, mirror, fb.fb_window, fb.fb_window_mirror, fb.fb_cos, out + b);
    cursor += 128;
  }
}

}  // namespace mpaenc
