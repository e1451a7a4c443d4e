// SPDX-License-Identifier: BSD-2-Clause
// Constants of the vector exp, log and log10 of exact_math (generated into
// exact_math_tables.cpp and, the small ones, exact_math_constants.h by
// scripts/gen_exact_math_tables.py; the script says how each value is made).
//
// exp: x = k ln2/128 + r with k = round(x 128/ln2), exp x = 2^(k >> 7)
// 2^((k & 127)/128) exp r; exp_table holds 2^(j/128) as pairs hi, lo.
//
// log: x = 2^k z with z in [0x1.69p-1, 0x1.69p0); the top 7 fraction bits of
// bits(z) - bits(0x1.69p-1) pick an entry i of log_table, four doubles: invc
// (1/c, c near z), log c as hi, lo, and a pad. log x = k ln2 + log c +
// log1p(z invc - 1).
#pragma once

#include "common/exact_math_constants.h"

// The small constants (exact_math_constants.h):
//   exp_inv_ln2_n = 128 / ln 2; exp_ln2_n_hi, exp_ln2_n_lo = ln 2 / 128;
//   exp_poly = 1/3! .. 1/7!; log_ln2_hi (42 bits), log_ln2_lo = ln 2;
//   log_poly = 1/3, -1/4, .. 1/9; log10_inv_ln10 = 1/ln 10 and
//   log10_2_hi, log10_2_lo = log10 2: the C library's log10 constants.
namespace mpaenc::exact_math_tables {

extern const double exp_table[256];
extern const double log_table[512];

}  // namespace mpaenc::exact_math_tables
