// SPDX-License-Identifier: BSD-2-Clause
// Benchmarks of one frame's bit allocation plus quantisation: Layer II in
// stereo, joint stereo and mono, and Layer I in stereo, over seeded frames.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "alloc/alloc_tables.h"
#include "alloc/allocation.h"
#include "alloc/coding_params.h"
#include "common/frame_arrays.h"
#include "common/tables.h"
#include "engine/kernels.h"

namespace {

using namespace mpaenc;

// Times bit allocation and quantisation on prepared random data, so no filterbank or
// psychoacoustic model enters the figures. make_stream builds the coding parameters, the
// allocation constants, the bit budget and a set of input frames. run_frames then cycles through
// those frames, and the allocation that the first step writes is read by the second.
struct bench_frame {
  smr_rows smr;
  scfsi_rows scfsi;
  scalefactor_rows sf;
  scalefactor_block joint_sf;
  subband_rows samples;
  subband_block joint;
};

struct bench_stream {
  frame_header header;
  // Its header pointer refers to the member above, so a copied or moved bench_stream would still
  // point into the old object.
  coding_params cp;
  alloc_constants ac;
  allocation_rows allocation;
  sample_code_rows codes;
  std::int32_t frame_bits;
  std::vector<bench_frame> frames;
};

// A stream at 48 kHz with `count` frames of random SMR (music-like levels),
// scale factors, SCFSI codes and samples.
std::unique_ptr<bench_stream> make_stream(std::int32_t layer, std::int32_t mode,
                                          std::int32_t bitrate_code, std::size_t count) {
  auto st = std::make_unique<bench_stream>();
  mpeg_a_settings s{};
  s.layer = layer;
  s.mode = mode;
  s.bitrate_code = bitrate_code;
  alloc_setup(st->ac, s, *kernels_of(kernel_set::best).quantisers);
  st->header.layer = layer;
  st->header.mode = mode;
  st->cp.header = &st->header;
  st->cp.coded_mode = mode;
  st->cp.table_number = -1;
  st->cp.channels = mode == 3 ? 1 : 2;
  if (layer == 2) {
    choose_alloc_table(st->cp, bitrate_table[2][bitrate_code], 1);
  } else {
    st->cp.sblimit = 32;
  }
  // Outside joint stereo the bound equals sblimit, which leaves no subbands to code jointly.
  st->cp.bound = mode == 1 ? stereo_bound(layer, 0) : st->cp.sblimit;
  const std::int32_t kbps = bitrate_table[layer][bitrate_code];
  st->frame_bits = layer == 2 ? 144 * kbps * 1000 / 48000 * 8 : 12 * kbps * 1000 / 48000 * 32;

  // The fixed seed repeats the same inputs in every run; adding or reordering draws below changes
  // the data that follows, and timings stop being comparable.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_real_distribution<double> noise_db(-8.0, 8.0);
  std::uniform_int_distribution<std::uint32_t> sf_index(0, 62);
  std::uniform_int_distribution<std::uint32_t> scfsi_code(0, 3);
  st->frames.resize(count);
  for (bench_frame& f : st->frames) {
    for (int ch = 0; ch < 2; ++ch) {
      for (int sb = 0; sb < 32; ++sb) {
        // Subband 0 lies between 22 and 38 dB, subband 31 between -15.2 and 0.8 dB.
        f.smr[ch][sb] = 30.0 - 1.2 * sb + noise_db(rng);  // falling with frequency
        f.scfsi[ch][sb] = scfsi_code(rng);
        for (int p = 0; p < 3; ++p) f.sf[ch][p][sb] = sf_index(rng);
      }
    }
    for (int p = 0; p < 3; ++p) {
      for (int sb = 0; sb < 32; ++sb) f.joint_sf[p][sb] = sf_index(rng);
      for (int b = 0; b < 12; ++b) {
        for (int sb = 0; sb < 32; ++sb) {
          // Scaling by the drawn factor keeps the sample's magnitude within it. The joint samples
          // are drawn separately, not mixed from the two channels.
          f.joint[p][b][sb] = unit(rng) * scalefactor_table[f.joint_sf[p][sb]];
          for (int ch = 0; ch < 2; ++ch) {
            f.samples[ch][p][b][sb] = unit(rng) * scalefactor_table[f.sf[ch][p][sb]];
          }
        }
      }
    }
  }
  return st;
}

// Needs at least one frame in st, because frames[0] is read before the index is compared with the
// size.
void run_frames(benchmark::State& state, bench_stream& st) {
  std::size_t i = 0;
  for (auto _ : state) {
    const bench_frame& f = st.frames[i];
    // A fresh copy for each frame, so no change to the budget carries over to the next.
    std::int32_t budget = st.frame_bits;
    if (st.header.layer == 2) {
      layer2_allocate(st.ac, f.smr, f.scfsi, st.allocation, budget, st.cp);
      layer2_quantise(st.ac, f.sf, f.samples, f.joint_sf, f.joint, st.allocation, st.codes, st.cp);
    } else {
      layer1_allocate(st.ac, f.smr, st.allocation, budget, st.cp);
      layer1_quantise(st.ac, f.sf, f.samples, f.joint_sf, f.joint, st.allocation, st.codes, st.cp);
    }
    benchmark::DoNotOptimize(budget);
    benchmark::DoNotOptimize(st.codes);
    i = i + 1 == st.frames.size() ? 0 : i + 1;
  }
  state.SetItemsProcessed(state.iterations());
}

// 48 kHz stereo at 192 kbit/s: table 0, 27 subbands.
void BM_alloc_Layer2Stereo192(benchmark::State& state) {
  auto st = make_stream(2, 0, 10, 16);
  run_frames(state, *st);
}
BENCHMARK(BM_alloc_Layer2Stereo192);

// 48 kHz joint stereo at 128 kbit/s: the bound search runs most frames.
void BM_alloc_Layer2Joint128(benchmark::State& state) {
  auto st = make_stream(2, 1, 8, 16);
  run_frames(state, *st);
}
BENCHMARK(BM_alloc_Layer2Joint128);

// 48 kHz mono at 96 kbit/s: table 0.
void BM_alloc_Layer2Mono96(benchmark::State& state) {
  auto st = make_stream(2, 3, 6, 16);
  run_frames(state, *st);
}
BENCHMARK(BM_alloc_Layer2Mono96);

// 48 kHz Layer I stereo at 384 kbit/s.
void BM_alloc_Layer1Stereo384(benchmark::State& state) {
  auto st = make_stream(1, 0, 12, 16);
  run_frames(state, *st);
}
BENCHMARK(BM_alloc_Layer1Stereo384);

}  // namespace
