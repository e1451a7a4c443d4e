// SPDX-License-Identifier: BSD-2-Clause
// exp, log and log10 over arrays of values of the psychoacoustic models'
// ranges, with each runnable exact_math set (ns_per_value: time per value),
// in calls of n values each (the models make many calls of a few values).
// The plain benchmarks loop over the same 1024 values, so the branch
// predictor learns which of them a set leaves to library calls; the Wide
// ones go through 2^17 values, where those lanes fall as they do on real
// data.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "common/exact_math.h"
#include "engine/kernels.h"

namespace {

using namespace mpaenc;

constexpr std::int32_t narrow = 1024;
constexpr std::int32_t wide = 1 << 17;

enum class fn { exp, log, log10 };

std::vector<double> inputs(fn f, std::int32_t values) {
  std::mt19937_64 rng(5);
  std::vector<double> x(values);
  for (double& v : x) {
    switch (f) {
      case fn::exp:  // levels in dB (-200 .. 140) times ln(10)/10
        v = 0.230258509299 * std::uniform_real_distribution<double>(-200, 140)(rng);
        break;
      case fn::log:
        v = std::pow(10.0, std::uniform_real_distribution<double>(-3, 20)(rng));
        break;
      case fn::log10:  // power sums
        v = std::pow(10.0, std::uniform_real_distribution<double>(-20, 16)(rng));
        break;
    }
  }
  return x;
}

// set: 0 the reference, 1 the best runnable set, 2 the AVX2 family's (to
// set beside an AVX-512 one); n values per call.
void run(benchmark::State& state, fn f, std::int32_t values) {
  const auto n = static_cast<std::int32_t>(state.range(1));
  if (state.range(0) == 2 && !kernel_set_runs(kernel_set::avx2)) {
    state.SkipWithError("kernel set not available");
    return;
  }
  const exact_math_kernels& k = state.range(0) == 0   ? exact_math_scalar_set
                                : state.range(0) == 1 ? *kernels_of(kernel_set::best).math
                                                      : *kernels_of(kernel_set::avx2).math;
  const math_batch_fn kernel = f == fn::exp ? k.exp_n : f == fn::log ? k.log_n : k.log10_n;
  const std::vector<double> x = inputs(f, values);
  std::vector<double> y(values);
  for (auto _ : state) {
    for (std::int32_t i = 0; i + n <= values; i += n) kernel(x.data() + i, y.data() + i, n);
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
  state.SetLabel(k.name);
  const std::int32_t done = values / n * n;
  state.SetItemsProcessed(state.iterations() * done);
  state.counters["ns_per_value"] =
      benchmark::Counter(static_cast<double>(done), benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

void BM_exact_math_Exp(benchmark::State& state) { run(state, fn::exp, narrow); }
BENCHMARK(BM_exact_math_Exp)->ArgsProduct({{0, 1, 2}, {1, 2, 3, 8, 1024}});

void BM_exact_math_Log(benchmark::State& state) { run(state, fn::log, narrow); }
BENCHMARK(BM_exact_math_Log)->ArgsProduct({{0, 1, 2}, {1, 2, 3, 8, 1024}});

void BM_exact_math_Log10(benchmark::State& state) { run(state, fn::log10, narrow); }
BENCHMARK(BM_exact_math_Log10)->ArgsProduct({{0, 1, 2}, {1, 2, 3, 8, 1024}});

void BM_exact_math_ExpWide(benchmark::State& state) { run(state, fn::exp, wide); }
BENCHMARK(BM_exact_math_ExpWide)->ArgsProduct({{0, 1, 2}, {3, 8, 24, 512}});

void BM_exact_math_LogWide(benchmark::State& state) { run(state, fn::log, wide); }
BENCHMARK(BM_exact_math_LogWide)->ArgsProduct({{0, 1, 2}, {3, 8, 24, 512}});

void BM_exact_math_Log10Wide(benchmark::State& state) { run(state, fn::log10, wide); }
BENCHMARK(BM_exact_math_Log10Wide)->ArgsProduct({{0, 1, 2}, {3, 8, 24, 512}});

}  // namespace
