// SPDX-License-Identifier: BSD-2-Clause
// The reference set of exact_math.h.
#include "common/exact_math.h"

#include <cmath>
#include <cstdint>

namespace mpaenc {

namespace {

// Plain loops over the C library. The batches and levels treat each index on its own, while the
// chain functions carry a running level from step to step.
void exp_scalar(const double* x, double* y, std::int32_t n) {
  for (std::int32_t i = 0; i < n; ++i) y[i] = std::exp(x[i]);
}

void log_scalar(const double* x, double* y, std::int32_t n) {
  for (std::int32_t i = 0; i < n; ++i) y[i] = std::log(x[i]);
}

void log10_scalar(const double* x, double* y, std::int32_t n) {
  for (std::int32_t i = 0; i < n; ++i) y[i] = std::log10(x[i]);
}

void db_chains_scalar(const double* const* p, const std::int32_t* count, std::int32_t n,
                      double factor, double start, double* sum, double* power) {
  for (std::int32_t i = 0; i < n; ++i) {
    double s = start;
    // Each step needs the rounded s before it, so the order of p matters: from s = 0, exp gives 1,
    // and p = 1 makes s = 10 log10(2), about 3.01.
    for (std::int32_t t = 0; t < count[i]; ++t)
      s = 10.0 * std::log10(std::exp(factor * s) + p[i][t]);
    sum[i] = s;
    power[i] = std::exp(factor * s);
  }
}

}  // namespace

void db_pair_by_library(const double* const* p, const std::int32_t* count, double factor,
                        double start, double* sum, double* power) {
  double s0 = start;
  double s1 = start;
  // Runs to the longer count; with counts 3 and 1, s1 stays fixed after t = 0.
  for (std::int32_t t = 0; t < count[0] || t < count[1]; ++t) {
    if (t < count[0]) s0 = 10.0 * std::log10(std::exp(factor * s0) + p[0][t]);
    if (t < count[1]) s1 = 10.0 * std::log10(std::exp(factor * s1) + p[1][t]);
  }
  sum[0] = s0;
  sum[1] = s1;
  power[0] = std::exp(factor * s0);
  power[1] = std::exp(factor * s1);
}

namespace {

void levels_scalar(const double* x, const level_params& p, double* level, double* power,
                   std::int32_t n) {
  for (std::int32_t i = 0; i < n; ++i) {
    double v = x[i];
    // A NaN fails this comparison and passes through to both outputs.
    if (v < p.floor) v = p.floor;
    const double l = p.scale * std::log10(v) + p.offset;
    level[i] = l;
    power[i] = std::exp(p.factor * l);
  }
}

}  // namespace

// Filled by position: the first three functions share one type, so swapping them would still
// compile.
const exact_math_kernels exact_math_scalar_set = {
    "scalar",          &exp_scalar,         &log_scalar,   &log10_scalar,
    &db_chains_scalar, &db_pair_by_library, &levels_scalar};

}  // namespace mpaenc
