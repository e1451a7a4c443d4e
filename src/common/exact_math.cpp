// SPDX-License-Identifier: BSD-2-Clause
// The reference set of exact_math.h and the choice between sets.
#include "common/exact_math.h"

#include <cmath>
#include <cstdint>

#include "common/kernel_choice.h"

namespace mpaenc {

#if MPAENC_EXACT_MATH_AVX2
// The AVX2 + FMA set (exact_math_avx2.cpp).
extern const exact_math_kernels exact_math_avx2_set;
#endif

namespace {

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
    for (std::int32_t t = 0; t < count[i]; ++t)
      s = 10.0 * std::log10(std::exp(factor * s) + p[i][t]);
    sum[i] = s;
    power[i] = std::exp(factor * s);
  }
}

void levels_scalar(const double* x, const level_params& p, double* level, double* power,
                   std::int32_t n) {
  for (std::int32_t i = 0; i < n; ++i) {
    double v = x[i];
    if (v < p.floor) v = p.floor;
    const double l = p.scale * std::log10(v) + p.offset;
    level[i] = l;
    power[i] = std::exp(p.factor * l);
  }
}

constexpr exact_math_kernels scalar_set = {"scalar",      &exp_scalar,       &log_scalar,
                                           &log10_scalar, &db_chains_scalar, &levels_scalar};
#if MPAENC_EXACT_MATH_AVX2
constexpr const exact_math_kernels* built_sets[] = {&scalar_set, &exact_math_avx2_set};
constexpr std::uint32_t set_needs[] = {cpu_baseline, cpu_avx2 | cpu_fma};
#else
constexpr const exact_math_kernels* built_sets[] = {&scalar_set};
constexpr std::uint32_t set_needs[] = {cpu_baseline};
#endif

}  // namespace

const exact_math_kernels& exact_math_scalar() { return scalar_set; }

const exact_math_kernels* const* exact_math_available(std::int32_t& count) {
  count = runnable_sets(set_needs);
  return built_sets;
}

const exact_math_kernels& exact_math_best() { return *built_sets[runnable_sets(set_needs) - 1]; }

}  // namespace mpaenc
