// The Layer II sample block of the largest frame (32 kHz, 384 kbit/s):
// direct writing into the area against the per-bit path.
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

template <bool PerBit>
void layer2_sample_block(benchmark::State& state) {
  using namespace mpaenc;
  test::test_frame f = test::make_frame({2, 384, 32000, 0, 0, 0, 0, 1, 100});
  const std::uint32_t block_bits = layer2_sample_block_bits(f.allocation, f.cp);
  buffer_stream bs{{nullptr, lend, take, nullptr, area_size, report},
                   std::vector<std::uint8_t>(1u << 16)};
  bit_writer w{};
  if (bind(w, &bs.base) != 0) {
    state.SkipWithError("bind failed");
    return;
  }
  put_bits(w, 0, 8);  // takes the area
  for (auto _ : state) {
    w.fill = 0;
    w.bits_left = 8;
    if (PerBit) {
      layer2_write_samples_per_bit(w, f.codes, f.allocation, f.cp);
    } else {
      layer2_write_samples(w, f.codes, f.allocation, f.cp);
    }
    benchmark::DoNotOptimize(bs.buffer.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(block_bits / 8));
  state.counters["block_bytes"] = static_cast<double>(block_bits / 8);
}

void BM_bitstream_layer2_samples_direct(benchmark::State& state) {
  layer2_sample_block<false>(state);
}
void BM_bitstream_layer2_samples_per_bit(benchmark::State& state) {
  layer2_sample_block<true>(state);
}

}  // namespace

BENCHMARK(BM_bitstream_layer2_samples_direct);
BENCHMARK(BM_bitstream_layer2_samples_per_bit);
