// The reference set of exact_math.h and the choice between sets.
#include "common/exact_math.h"

#include <cmath>
#include <cstdint>

namespace mpaenc {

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

constexpr exact_math_kernels scalar_set = {"scalar", &exp_scalar, &log_scalar, &log10_scalar};
constexpr const exact_math_kernels* built_sets[] = {&scalar_set};

}  // namespace

const exact_math_kernels& exact_math_scalar() { return scalar_set; }

const exact_math_kernels* const* exact_math_available(std::int32_t& count) {
  count = 1;
  return built_sets;
}

const exact_math_kernels& exact_math_best() { return *built_sets[0]; }

}  // namespace mpaenc
