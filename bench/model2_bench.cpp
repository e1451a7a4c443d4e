// SPDX-License-Identifier: BSD-2-Clause
// Psychoacoustic model 2: one analysis call per layer, and the transform, each
// with the kernels the set-up chose and with the scalar kernels.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "engine/kernels.h"
#include "psycho/m2_kernels.h"
#include "psycho/model2.h"
#include "psycho/model2_state.h"

namespace {

// Times model 2 on fixed Gaussian noise, both as whole analysis calls and as the bare 1024-point
// transform. Each benchmark builds its own state on the heap and sets it up outside the timed
// loop. The vector and scalar variants get identical input, so their times can be compared
// directly.
std::vector<std::int16_t> noise_samples(std::size_t count) {
  std::mt19937 gen(9);
  std::normal_distribution<double> dist(0.0, 4000.0);
  std::vector<std::int16_t> out(count);
  for (std::int16_t& v : out) {
    const double x = dist(gen);
    // Clamped first, because converting a double outside the 16-bit range is undefined behaviour.
    v = static_cast<std::int16_t>(x > 32767.0 ? 32767.0 : (x < -32768.0 ? -32768.0 : x));
  }
  return out;
}

void analyse_layer(benchmark::State& state, std::int32_t layer, bool scalar) {
  auto st = std::make_unique<mpaenc::model2_state>();
  mpaenc::hartley_setup(*st, 1024);
  // One record supplies both the model and the math kernels, so the scalar variant measures the
  // two together.
  const mpaenc::kernel_record& k =
      mpaenc::kernels_of(scalar ? mpaenc::kernel_set::scalar : mpaenc::kernel_set::best);
  mpaenc::model2_setup(*st, 48000, layer, *k.model2, *k.math);
  const std::vector<std::int16_t> pcm = noise_samples(1152);
  double result[32];
  for (auto _ : state) {
    // State and history are not reset between iterations, so whatever the model keeps from one
    // call is there for the next.
    mpaenc::model2_analyse(*st, pcm.data(), st->m2_history[0], 0, layer, result);
    benchmark::DoNotOptimize(result);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_model2_analyse_layer1(benchmark::State& state) { analyse_layer(state, 1, false); }
void BM_model2_analyse_layer2(benchmark::State& state) { analyse_layer(state, 2, false); }
void BM_model2_analyse_layer1_scalar(benchmark::State& state) { analyse_layer(state, 1, true); }
void BM_model2_analyse_layer2_scalar(benchmark::State& state) { analyse_layer(state, 2, true); }

void hartley(benchmark::State& state, bool scalar) {
  auto st = std::make_unique<mpaenc::model2_state>();
  // This set-up is enough here: the kernels are called directly, without model2_setup.
  mpaenc::hartley_setup(*st, 1024);
  const mpaenc::m2_kernel_set& k =
      *mpaenc::kernels_of(scalar ? mpaenc::kernel_set::scalar : mpaenc::kernel_set::best).model2;
  const std::vector<std::int16_t> pcm = noise_samples(1024);
  std::vector<double> input(pcm.begin(), pcm.end());
  std::vector<double> data(1024);
  std::vector<double> out(1024);
  for (auto _ : state) {
    // The stages work in place, so the input is restored before each transform. The copy is part
    // of the measured time, but with equal sizes it reuses the storage and allocates nothing.
    data = input;
    // The whole transform, as the analysis kernels run it.
    k.stages(*st, data.data(), 1024);
    // Must follow the stages, since it reads what they left in data and writes the result to out.
    k.tail(*st, data.data(), out.data(), 1024);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_model2_hartley_transform(benchmark::State& state) { hartley(state, false); }
void BM_model2_hartley_transform_scalar(benchmark::State& state) { hartley(state, true); }

}  // namespace

BENCHMARK(BM_model2_analyse_layer1);
BENCHMARK(BM_model2_analyse_layer2);
BENCHMARK(BM_model2_analyse_layer1_scalar);
BENCHMARK(BM_model2_analyse_layer2_scalar);
BENCHMARK(BM_model2_hartley_transform);
BENCHMARK(BM_model2_hartley_transform_scalar);
