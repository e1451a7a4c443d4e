// SPDX-License-Identifier: BSD-2-Clause
// The Layer II sample block of the largest frame (32 kHz, 384 kbit/s) and a
// full Layer I sample block: direct writing into the area against the
// per-bit path; the side information of a Layer I frame; the fill bits of a
// Layer I frame at 384 kbit/s (2000 zero bits) at once and bit by bit.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bitstream/frame_fixture.h"
#include "bitstream/frame_format.h"
#include "bitstream/writer_ops.h"

namespace {

// An output stream that lends one buffer again and again.
struct buffer_stream {
  out_stream base;
  std::vector<std::uint8_t> buffer;
};

std::uint8_t* MPAENC_CALL lend(out_stream* s, std::uint32_t /*size*/) {
  return reinterpret_cast<buffer_stream*>(s)->buffer.data();
}
std::uint32_t MPAENC_CALL take(out_stream* /*s*/, std::uint32_t count) { return count; }
std::uint32_t MPAENC_CALL area_size(out_stream* /*s*/) { return 1u << 16; }
void MPAENC_CALL report(out_stream* /*s*/, std::uint32_t, std::uint32_t, const void*,
                        std::uint32_t) {}

// A writer bound to a buffer_stream, holding its area.
struct bench_writer {
  buffer_stream bs{{nullptr, lend, take, nullptr, area_size, report},
                   std::vector<std::uint8_t>(1u << 16)};
  mpaenc::bit_writer w{};

  bool bind_and_take_area() {
    if (mpaenc::bind(w, &bs.base) != 0) return false;
    mpaenc::put_bits(w, 0, 8);
    return true;
  }
  void rewind() {
    w.fill = 0;
    w.bits_left = 8;
  }
};

template <std::int32_t Layer, bool PerBit>
void sample_block(benchmark::State& state) {
  using namespace mpaenc;
  test::test_frame f = Layer == 2 ? test::make_frame({2, 384, 32000, 0, 0, 0, 0, 1, 100})
                                  : test::make_frame({1, 448, 32000, 0, 0, 0, 0, 2, 100});
  const std::uint32_t block_bits = Layer == 2 ? layer2_sample_block_bits(f.allocation, f.cp)
                                              : layer1_sample_block_bits(f.allocation, f.cp);
  bench_writer b;
  if (!b.bind_and_take_area()) {
    state.SkipWithError("bind failed");
    return;
  }
  for (auto _ : state) {
    b.rewind();
    if (Layer == 2) {
      (PerBit ? layer2_write_samples_per_bit : layer2_write_samples)(b.w, f.codes, f.allocation,
                                                                     f.cp);
    } else {
      (PerBit ? layer1_write_samples_per_bit : layer1_write_samples)(b.w, f.codes, f.allocation,
                                                                     f.cp);
    }
    benchmark::DoNotOptimize(b.bs.buffer.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(block_bits / 8));
  state.counters["block_bytes"] = static_cast<double>(block_bits / 8);
}

void BM_bitstream_layer2_samples_direct(benchmark::State& state) { sample_block<2, false>(state); }
void BM_bitstream_layer2_samples_per_bit(benchmark::State& state) { sample_block<2, true>(state); }
void BM_bitstream_layer1_samples_direct(benchmark::State& state) { sample_block<1, false>(state); }
void BM_bitstream_layer1_samples_per_bit(benchmark::State& state) { sample_block<1, true>(state); }

// Allocation fields and scale factors of a Layer I stereo frame.
void BM_bitstream_layer1_side_info(benchmark::State& state) {
  using namespace mpaenc;
  test::test_frame f = test::make_frame({1, 448, 32000, 0, 0, 0, 0, 3, 100});
  bench_writer b;
  if (!b.bind_and_take_area()) {
    state.SkipWithError("bind failed");
    return;
  }
  for (auto _ : state) {
    b.rewind();
    layer1_write_allocation(b.w, f.allocation, f.cp);
    layer1_write_scalefactors(b.w, f.scalefactor, f.allocation, f.cp);
    benchmark::DoNotOptimize(b.bs.buffer.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

template <bool PerBit>
void fill_bits(benchmark::State& state) {
  bench_writer b;
  if (!b.bind_and_take_area()) {
    state.SkipWithError("bind failed");
    return;
  }
  for (auto _ : state) {
    b.rewind();
    mpaenc::put_bits(b.w, 0x5, 3);
    if (PerBit) {
      for (int i = 0; i < 2000; ++i) mpaenc::put_bits(b.w, 0, 1);
    } else {
      mpaenc::put_zero_bits(b.w, 2000);
    }
    benchmark::DoNotOptimize(b.bs.buffer.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_bitstream_fill_bits(benchmark::State& state) { fill_bits<false>(state); }
void BM_bitstream_fill_bits_per_bit(benchmark::State& state) { fill_bits<true>(state); }

}  // namespace

BENCHMARK(BM_bitstream_layer2_samples_direct);
BENCHMARK(BM_bitstream_layer2_samples_per_bit);
BENCHMARK(BM_bitstream_layer1_samples_direct);
BENCHMARK(BM_bitstream_layer1_samples_per_bit);
BENCHMARK(BM_bitstream_layer1_side_info);
BENCHMARK(BM_bitstream_fill_bits);
BENCHMARK(BM_bitstream_fill_bits_per_bit);
