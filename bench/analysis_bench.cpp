// SPDX-License-Identifier: BSD-2-Clause
// Benchmarks of the polyphase analysis filterbank: one block, and one second
// of 48 kHz stereo (1500 blocks per channel).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "analysis/filterbank.h"
#include "analysis/filterbank_kernels.h"
#include "analysis/filterbank_state.h"
#include "analysis/scalefactors.h"
#include "engine/encoder.h"
#include "engine/kernels.h"

namespace {

// A Layer II instance's filterbank on the chosen kernels, or on the scalar
// ones for the gain of the vector ones.
std::unique_ptr<mpeg_a_encoder> ready_encoder(bool scalar = false) {
  auto enc = std::make_unique<mpeg_a_encoder>();
  enc->settings.layer = 2;
  enc->kernels = mpaenc::kernels_of(scalar ? mpaenc::kernel_set::scalar : mpaenc::kernel_set::best);
  mpaenc::filterbank_setup(enc->fb, *enc->kernels.filterbank);
  return enc;
}

std::vector<std::int16_t> noise(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> dist(-32768, 32767);
  std::vector<std::int16_t> pcm(n);
  for (std::int16_t& v : pcm) {
    v = static_cast<std::int16_t>(dist(rng));
  }
  return pcm;
}

// The shortest run, four blocks, after another over a frame's worth of
// noise, with the kernels that set-up chose, or with the scalar ones for the
// gain of the vector ones; per block.
void run_blocks(benchmark::State& state, bool scalar) {
  auto enc = ready_encoder(scalar);
  constexpr std::size_t block_count = 1152 / 32;
  const auto pcm = noise(32 * block_count, 1);
  double out[4][32];
  std::size_t blk = 0;
  for (auto _ : state) {
    const std::int16_t* cursor = pcm.data() + 32 * blk;
    mpaenc::filterbank_blocks(enc->fb, cursor, 0, out, 4);
    benchmark::DoNotOptimize(out);
    blk = blk + 4 == block_count ? 0 : blk + 4;
  }
  state.SetItemsProcessed(state.iterations() * 4);
}

void BM_filterbank_Blocks4(benchmark::State& state) { run_blocks(state, false); }
BENCHMARK(BM_filterbank_Blocks4);

void BM_filterbank_Blocks4Scalar(benchmark::State& state) { run_blocks(state, true); }
BENCHMARK(BM_filterbank_Blocks4Scalar);

// A Layer II frame of one channel as the pipeline runs it, three runs of
// 12 blocks, with the chosen or the scalar kernels; per block.
void run_frames(benchmark::State& state, bool scalar) {
  auto enc = ready_encoder(scalar);
  const auto pcm = noise(1152, 4);
  double out[36][32];
  for (auto _ : state) {
    const std::int16_t* cursor = pcm.data();
    for (std::int32_t part = 0; part < 3; ++part) {
      mpaenc::filterbank_blocks(enc->fb, cursor, 0, out + 12 * part, 12);
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * 36);
}

void BM_filterbank_FrameBlocks(benchmark::State& state) { run_frames(state, false); }
BENCHMARK(BM_filterbank_FrameBlocks);

void BM_filterbank_FrameBlocksScalar(benchmark::State& state) { run_frames(state, true); }
BENCHMARK(BM_filterbank_FrameBlocksScalar);

// Layer II scale-factor indices of a stereo frame (sblimit 30) of noise
// at every level, with the chosen kernels or the scalar ones.
void run_scalefactors(benchmark::State& state, bool scalar) {
  auto enc = ready_encoder();
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> exponent(-20.0, 1.0);
  for (auto& part : enc->subband_samples) {
    for (auto& block : part) {
      for (auto& row : block) {
        for (double& v : row) v = std::exp2(exponent(rng)) * (rng() % 2 == 0 ? 1.0 : -1.0);
      }
    }
  }
  const mpaenc::sf_kernel_set& k = scalar ? mpaenc::sf_scalar_set : *enc->kernels.scalefactors;
  for (auto _ : state) {
    mpaenc::layer2_scalefactors(k, enc->subband_samples, enc->scalefactor, 2, 30);
    benchmark::DoNotOptimize(enc->scalefactor);
  }
  state.SetItemsProcessed(state.iterations() * 2 * 3 * 30);
}

void BM_scalefactors_Layer2Frame(benchmark::State& state) { run_scalefactors(state, false); }
BENCHMARK(BM_scalefactors_Layer2Frame);

void BM_scalefactors_Layer2FrameScalar(benchmark::State& state) { run_scalefactors(state, true); }
BENCHMARK(BM_scalefactors_Layer2FrameScalar);

// One second of 48 kHz stereo, as the Layer II pipeline drives it: a run of
// 12 blocks of each channel in turn.
void BM_filterbank_StereoSecond48k(benchmark::State& state) {
  auto enc = ready_encoder();
  constexpr std::size_t samples = 48000;
  const auto left = noise(samples, 2);
  const auto right = noise(samples, 3);
  double out[2][12][32];
  for (auto _ : state) {
    const std::int16_t* c0 = left.data();
    const std::int16_t* c1 = right.data();
    for (std::size_t g = 0; g < samples / (32 * 12); ++g) {
      mpaenc::filterbank_blocks(enc->fb, c0, 0, out[0], 12);
      mpaenc::filterbank_blocks(enc->fb, c1, 1, out[1], 12);
      benchmark::DoNotOptimize(out);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(2 * samples / 32));
}
BENCHMARK(BM_filterbank_StereoSecond48k)->Unit(benchmark::kMicrosecond);

}  // namespace
