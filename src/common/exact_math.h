// SPDX-License-Identifier: BSD-2-Clause
// exp, log and log10 over arrays of doubles, and levels in dB with their
// powers (log10 then exp). Every kernel set gives, for every input, exactly
// the double that std::exp, std::log and std::log10 of the C library give
// (levels: the doubles of the steps written at level_params, with those
// calls): the sets differ in speed only. The psychoacoustic models take
// their levels through these so that many values go through one call.
#pragma once

#include <cstdint>

// 1 where the AVX2 set is built: on x86-64 with the GNU C library from 2.28
// on, whose exp and log (and the log10 on top of that log) it reproduces,
// relying on their error bounds.
#if defined(__x86_64__) && defined(__GLIBC__) && \
    (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 28))
#define MPAENC_EXACT_MATH_AVX2 1
#else
#define MPAENC_EXACT_MATH_AVX2 0
#endif

namespace mpaenc {

// y[i] = f(x[i]) for i = 0 .. n - 1; y may be x itself (in place), n may be 0.
using math_batch_fn = void (*)(const double* x, double* y, std::int32_t n);

// Chains of decibel sums: for each lane i < n, from s = start, the steps
//   s = 10 log10(exp(factor s) + p[i][t])   for t = 0 .. count[i] - 1,
// every operation rounded as written (exp and log10 the C library's); then
// sum[i] = s and power[i] = exp(factor s). Every count[i] is at least 1 and
// they do not increase with i.
using db_chains_fn = void (*)(const double* const* p, const std::int32_t* count, std::int32_t n,
                              double factor, double start, double* sum, double* power);

// Two chains of decibel sums side by side, each as db_chains forms it, for
// chains that must be formed one after another where no batch fills: for
// c = 0, 1, from s = start, s = 10 log10(exp(factor s) + p[c][t]) for
// t = 0 .. count[c] - 1, then sum[c] = s and power[c] = exp(factor s). A
// count may be 0 (its sum is start).
using db_pair_fn = void (*)(const double* const* p, const std::int32_t* count, double factor,
                            double start, double* sum, double* power);

// Levels in dB of values held to a floor, and the powers they stand for:
// for v = x < floor ? floor : x,
//   level = scale log10(v) + offset,  power = exp(factor level),
// each product and sum rounded as written, log10 and exp the library's.
struct level_params {
  double floor;
  double scale;
  double offset;
  double factor;
};

// level[i] and power[i] of x[i] for i = 0 .. n - 1; level may be x itself,
// power must not overlap x or level; n may be 0.
using level_batch_fn = void (*)(const double* x, const level_params& p, double* level,
                                double* power, std::int32_t n);

struct exact_math_kernels {
  const char* name;
  math_batch_fn exp_n;
  math_batch_fn log_n;
  math_batch_fn log10_n;
  db_chains_fn db_chains;
  db_pair_fn db_pair;
  level_batch_fn levels_n;
};

// The reference: one C library call per value.
extern const exact_math_kernels exact_math_scalar_set;

// db_pair by C library calls (the reference's, and the AVX2 set of error
// bounds' own: one value at a time gains nothing from its kernels).
void db_pair_by_library(const double* const* p, const std::int32_t* count, double factor,
                        double start, double* sum, double* power);
#if MPAENC_EXACT_MATH_AVX2
// Run only on a processor with AVX2 and FMA. The first decides by the
// library's error bounds and so holds for any library within them; the
// second makes the operations of the library it was written from, and is
// faster, but holds only where exact_math_avx2_libm_holds().
extern const exact_math_kernels exact_math_avx2_set;
extern const exact_math_kernels exact_math_avx2_libm_set;

// Whether exact_math_avx2_libm_set gives the C library's values on inputs
// that tell implementations apart (those where the library it was written
// from rounds otherwise than a correctly rounded one or than its own build
// without FMA, and values spread over the models' ranges). About 7
// microseconds: kernels_of runs it at each set-up, and the instance keeps
// the set it chose.
bool exact_math_avx2_libm_holds();

// exact_math_avx2_libm_set's operations eight values a step, for a processor
// with AVX-512F as well (its chains of decibel sums are the four-lane ones,
// below); it holds where exact_math_avx512_libm_holds(), the same check.
extern const exact_math_kernels exact_math_avx512_libm_set;
bool exact_math_avx512_libm_holds();

// The check behind both: whether `set` gives the C library's values on the
// inputs that tell implementations apart and on values spread over the
// models' ranges.
bool exact_math_libm_set_holds(const exact_math_kernels& set);

// exact_math_avx2_libm_set's chains of decibel sums.
void db_chains_avx2_same_ops(const double* const* p, const std::int32_t* count, std::int32_t n,
                             double factor, double start, double* sum, double* power);
void db_pair_avx2_same_ops(const double* const* p, const std::int32_t* count, double factor,
                           double start, double* sum, double* power);
#endif

}  // namespace mpaenc
