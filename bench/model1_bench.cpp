// SPDX-License-Identifier: BSD-2-Clause
// Model 1 analyses: one Layer II frame (per channel, stereo) and one Layer I
// frame (mono and stereo), on seeded noise with a few tones; with the kernels set-up
// chose, or with the scalar transform and the reference exp/log10 for the
// gain of the vector ones. The transform alone with each kernel set it can
// run, on 1024 and 512 points.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>

#include "alloc/coding_params.h"
#include "common/exact_math.h"
#include "common/frame_arrays.h"
#include "engine/kernels.h"
#include "mpaenc/mpaenc.h"
#include "psycho/model1.h"
#include "psycho/model1_kernels.h"
#include "psycho/model1_state.h"

namespace {

using namespace mpaenc;

void fill_signal(pcm_rows& pcm) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<std::int32_t> noise(-2000, 2000);
  for (std::int32_t c = 0; c < 2; ++c) {
    for (std::int32_t i = 0; i < 1152; ++i) {
      const double tones =
          9000.0 * std::sin(0.07 * i + c) + 5000.0 * std::sin(0.9 * i) + 3000.0 * std::sin(2.3 * i);
      pcm[c][i] = static_cast<std::int16_t>(tones + noise(rng));
    }
  }
}

void run_model1(benchmark::State& state, std::int32_t layer, std::int32_t channels, bool scalar) {
  auto st = std::make_unique<model1_state>();
  const kernel_record& k = kernels_of(scalar ? kernel_set::scalar : kernel_set::best);
  model1_setup(*st, layer, 1, *k.model1, *k.math);
  frame_header header{};
  header.layer = layer;
  header.bitrate_index = layer == 1 ? 6 : 10;
  coding_params cp{};
  cp.header = &header;
  cp.channels = channels;
  cp.sblimit = layer == 1 ? 32 : 27;
  cp.bound = cp.sblimit;
  auto holder = std::make_unique<pcm_rows[]>(1);
  pcm_rows& pcm = holder[0];
  fill_signal(pcm);
  scale_max_rows scale_max{};
  for (auto& row : scale_max) {
    for (double& v : row) v = 0.01;
  }
  smr_rows smr{};
  for (auto _ : state) {
    if (layer == 1) {
      model1_layer1(*st, pcm, scale_max, smr, cp);
    } else {
      model1_layer2(*st, pcm, scale_max, smr, cp);
    }
    benchmark::DoNotOptimize(smr);
    benchmark::ClobberMemory();
  }
  // Items are channel analyses.
  state.SetItemsProcessed(state.iterations() * channels);
}

void BM_model1_layer2_stereo(benchmark::State& state) { run_model1(state, 2, 2, false); }
void BM_model1_layer1_mono(benchmark::State& state) { run_model1(state, 1, 1, false); }
void BM_model1_layer1_stereo(benchmark::State& state) { run_model1(state, 1, 2, false); }
void BM_model1_layer2_stereo_scalar(benchmark::State& state) { run_model1(state, 2, 2, true); }
void BM_model1_layer1_mono_scalar(benchmark::State& state) { run_model1(state, 1, 1, true); }

// Argument: the transform's size; one entry per kernel set.
void run_fft(benchmark::State& state, std::int32_t set) {
  if (set >= 3 || !kernel_set_runs(kernel_families[set])) {
    state.SkipWithError("kernel set not available");
    return;
  }
  const auto n = static_cast<std::int32_t>(state.range(0));
  auto st = std::make_unique<model1_state>();
  const kernel_record& k = kernels_of(kernel_families[set]);
  model1_setup(*st, n == 512 ? 1 : 2, 1, *k.model1, *k.math);
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (std::int32_t i = 0; i < n; ++i) st->m1_fft_input[i] = u(rng) * st->m1_hann[i];
  for (auto _ : state) {
    k.model1->fft(*st, n);
    benchmark::DoNotOptimize(st->m1_energy);
    benchmark::ClobberMemory();
  }
  state.SetLabel(k.model1->name);
}

void BM_model1_fft_scalar(benchmark::State& state) { run_fft(state, 0); }
void BM_model1_fft_sse2(benchmark::State& state) { run_fft(state, 1); }
void BM_model1_fft_avx2(benchmark::State& state) { run_fft(state, 2); }

BENCHMARK(BM_model1_layer2_stereo);
BENCHMARK(BM_model1_layer1_mono);
BENCHMARK(BM_model1_layer1_stereo);
BENCHMARK(BM_model1_layer2_stereo_scalar);
BENCHMARK(BM_model1_layer1_mono_scalar);
BENCHMARK(BM_model1_fft_scalar)->Arg(1024)->Arg(512);
BENCHMARK(BM_model1_fft_sse2)->Arg(1024)->Arg(512);
BENCHMARK(BM_model1_fft_avx2)->Arg(1024)->Arg(512);

}  // namespace
