// SPDX-License-Identifier: BSD-2-Clause
// The constants of the GNU C library's exp and log (2.28 on), as that
// library holds them (libm_tables.cpp, written by scripts/gen_libm_tables.py
// from the installed library), for the AVX2 kernels that repeat its
// operations (exact_math_avx2_libm.h). The algorithms and these numbers are
// those the GNU C library took from Arm's optimized-routines, published
// under a permissive licence; they are kept here as data, for giving that
// library's results.
//
// exp: k = round(x 128/ln 2) by adding exp_shift (0x1.8p52) to
// x exp_invln2n; r = x + k exp_negln2hin + k exp_negln2lon; exp_tab holds,
// for j = k mod 128, the pair tail, bits(2^(j/128)) - (j << 45) (the scale's
// bits before the exponent k << 45 is added); exp_poly are the coefficients
// of r^2 .. r^5.
//
// log: x = 2^k z, z in [0x1.6p-1, 0x1.6p0); the top 7 fraction bits of
// bits(x) - bits(0x1.6p-1) pick log_tab's pair invc, log c;
// log x = k ln2 + log c + log1p(z invc - 1), log_poly the coefficients of
// r^2 .. r^6. log_poly1 (r^2 .. r^12) serves x in [1 - 2^-4, 1 + 0x1.09p-4).
#pragma once

#include <cstdint>

namespace mpaenc::libm_tables {

extern const double exp_invln2n;
extern const double exp_negln2hin;
extern const double exp_negln2lon;
extern const double exp_poly[4];
extern const std::uint64_t exp_tab[256];

extern const double log_ln2hi;
extern const double log_ln2lo;
extern const double log_poly[5];
extern const double log_poly1[11];
extern const double log_tab[256];

}  // namespace mpaenc::libm_tables
