// SPDX-License-Identifier: BSD-2-Clause
// Slow textbook form of the polyphase analysis filterbank of Annex C of
// ISO/IEC 11172-3: the input shifted into X with the newest sample first,
// the window applied, 64 partial sums Y and the full 32 x 64 matrixing with
// cosines evaluated for every product. A test oracle for the filterbank.
#pragma once

#include <cstdint>

namespace mpaenc::test {

struct matrix_filterbank {
  double x[512];  // X[i], scaled input; X[0] the newest sample
};

// Starts from the zero pre-history.
void matrix_filterbank_reset(matrix_filterbank& fb);

// Shifts in the 32 samples at `in` (oldest first, as they stand in the PCM
// row) and writes S[0] .. S[31].
void matrix_filterbank_block(matrix_filterbank& fb, const std::int16_t* in, double (&out)[32]);

// cos(n * pi / 64) for any integer n, reduced by symmetry to an angle of at
// most pi/4 before the library call, so every matrix coefficient is the
// correctly rounded cosine or within one unit of it.
double cos_pi_64(std::int32_t n);

}  // namespace mpaenc::test
