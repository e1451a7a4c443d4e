// Scalar kernels of model 2 and the choice between kernel sets.
#include "psycho/m2_kernels.h"

#include <cmath>
#include <cstdint>

#include "psycho/model2_state.h"

namespace mpaenc {

void m2_lines_scalar(const double (&x)[1024], const m2_line_ages& ages, double (&e)[513],
                     double (&c)[513]) {
  for (std::int32_t j = 0; j < 513; ++j) {
    m2_line(x, ages, e, c, j);
  }
}

void m2_twiddle_scalar(double* x, std::int32_t i0, std::int32_t q, std::int32_t h,
                       const double* cc1, const double* ss1, const double* cc3, const double* ss3) {
  for (std::int32_t j = 1; j < h; ++j) {
    m2_twiddle_one(x, i0, q, j, cc1[j], ss1[j], cc3[j], ss3[j]);
  }
}

void m2_spread_scalar(const model2_state& st, const double (&eb)[63], const double (&cw)[63],
                      double (&ecb)[64], double (&ct)[64]) {
  for (std::int32_t p = 0; p < 63; ++p) {
    double e_sum = 0.0;
    double c_sum = 0.0;
    for (std::int32_t k = st.m2_spread_first[p]; k < st.m2_spread_end[p]; ++k) {
      e_sum += st.m2_spread[p][k] * eb[k];
      c_sum += st.m2_spread[p][k] * cw[k];
    }
    ecb[p] = e_sum;
    ct[p] = c_sum;
  }
}

void m2_pairs_scalar(double* x, std::int32_t n) {
  for (std::int32_t i = 0; i <= n - 2; i += 2) {
    const double x0 = x[i];
    const double x1 = x[i + 1];
    x[i] = x0 + x1;
    x[i + 1] = x0 - x1;
  }
}

namespace {

constexpr m2_kernel_set scalar_set = {"scalar", &m2_lines_scalar, &m2_twiddle_scalar,
                                      &m2_spread_scalar, &m2_pairs_scalar};
#if defined(__x86_64__)
constexpr m2_kernel_set sse2_set = {"sse2", &m2_lines_sse2, &m2_twiddle_sse2, &m2_spread_sse2,
                                    &m2_pairs_sse2};
constexpr m2_kernel_set avx2_set = {"avx2", &m2_lines_avx2, &m2_twiddle_avx2, &m2_spread_avx2,
                                    &m2_pairs_avx2};
constexpr const m2_kernel_set* built_sets[] = {&scalar_set, &sse2_set, &avx2_set};
#else
constexpr const m2_kernel_set* built_sets[] = {&scalar_set};
#endif

// The built sets this processor runs: a prefix of built_sets (SSE2 is part
// of every x86-64 processor).
std::int32_t runnable_count() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? 3 : 2;
#else
  return 1;
#endif
}

}  // namespace

const m2_kernel_set& m2_scalar_kernels() { return scalar_set; }

const m2_kernel_set* const* m2_available_kernels(std::int32_t& count) {
  count = runnable_count();
  return built_sets;
}

const m2_kernel_set& m2_best_kernels() { return *built_sets[runnable_count() - 1]; }

}  // namespace mpaenc
