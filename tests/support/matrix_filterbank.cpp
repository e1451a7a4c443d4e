// SPDX-License-Identifier: BSD-2-Clause
// Direct matrixing analysis filterbank used as a reference in the tests.
#include "support/matrix_filterbank.h"

#include <cmath>
#include <numbers>

#include "analysis/filterbank.h"

namespace mpaenc::test {

double cos_pi_64(std::int32_t n) {
  std::int32_t r = n % 128;
  if (r < 0) {
    r += 128;
  }
  if (r > 64) {
    r = 128 - r;  // cos(2 pi - a) = cos(a)
  }
  double sign = 1.0;
  if (r > 32) {
    r = 64 - r;  // cos(pi - a) = -cos(a)
    sign = -1.0;
  }
  const double step = std::numbers::pi / 64.0;
  if (r > 16) {
    return sign * std::sin(static_cast<double>(32 - r) * step);  // cos(pi/2 - a) = sin(a)
  }
  return sign * std::cos(static_cast<double>(r) * step);
}

void matrix_filterbank_reset(matrix_filterbank& fb) {
  for (double& v : fb.x) {
    v = 0.0;
  }
}

void matrix_filterbank_block(matrix_filterbank& fb, const std::int16_t* in, double (&out)[32]) {
  for (int i = 511; i >= 32; --i) {
    fb.x[i] = fb.x[i - 32];
  }
  // The last sample of the block is the newest and goes to X[0].
  for (int i = 0; i < 32; ++i) {
    fb.x[31 - i] = static_cast<double>(in[i]) / 32768.0;
  }
  double z[512];
  for (int i = 0; i < 512; ++i) {
    z[i] = analysis_window[i] * fb.x[i];
  }
  double y[64];
  for (int i = 0; i < 64; ++i) {
    y[i] = 0.0;
    for (int j = 0; j < 8; ++j) {
      y[i] += z[i + 64 * j];
    }
  }
  for (int k = 0; k < 32; ++k) {
    double sum = 0.0;
    for (int i = 0; i < 64; ++i) {
      sum += cos_pi_64((2 * k + 1) * (i - 16)) * y[i];
    }
    out[k] = sum;
  }
}

}  // namespace mpaenc::test
