// SPDX-License-Identifier: BSD-2-Clause
// Whole streams through the public interface: frames per second and times
// real time for Layer II stereo at 44.1 and 48 kHz, 224 and 384 kbit/s, with
// either model, Layer I stereo at 384 kbit/s and mono streams of both layers.
// The host's stream discards the bytes; the PCM is one second of seeded
// tones and noise, pushed in 4608-byte calls on a stream that goes on.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "engine/encoder.h"
#include "support/engine_signals.h"

namespace {

struct discard_stream {
  out_stream base;
  std::uint8_t area[4096];
};

std::uint8_t* MPAENC_CALL bench_request(out_stream* self, std::uint32_t) {
  return reinterpret_cast<discard_stream*>(self)->area;
}
std::uint32_t MPAENC_CALL bench_commit(out_stream*, std::uint32_t count) { return count; }
std::uint32_t MPAENC_CALL bench_area_size(out_stream*) { return 4096; }
void MPAENC_CALL bench_report(out_stream*, std::uint32_t, std::uint32_t, const void*,
                              std::uint32_t) {}

void BM_engine_stream(benchmark::State& state, std::int32_t layer, std::int32_t mode,
                      std::int32_t rate, std::int32_t code, std::int32_t model) {
  const int channels = mode == 3 ? 1 : 2;
  const std::size_t spf = layer == 1 ? 384 : 1152;
  const std::size_t frames = static_cast<std::size_t>(rate) / spf;  // about one second
  const std::vector<std::uint8_t> pcm =
      mpaenc::test::pcm_bytes(mpaenc::test::tone_noise_pcm(channels, frames * spf, rate, 1));
  const mpeg_a_settings s = mpaenc::test::stream_settings(layer, mode, code, model, 0);
  discard_stream ds{{nullptr, bench_request, bench_commit, nullptr, bench_area_size, bench_report},
                    {}};
  mpeg_a_encoder* enc = mpegOutAudioNew(nullptr, &s, 0, 0, rate);
  if (enc == nullptr || mpegOutAudioInit(enc, &ds.base) != 0) {
    state.SkipWithError("no encoder");
    return;
  }
  const std::size_t piece = 4608;
  for (auto _ : state) {
    for (std::size_t pos = 0; pos < pcm.size(); pos += piece) {
      const std::size_t n = pcm.size() - pos < piece ? pcm.size() - pos : piece;
      benchmark::DoNotOptimize(
          mpegOutAudioPutBytes(enc, pcm.data() + pos, static_cast<std::uint32_t>(n)));
    }
    benchmark::ClobberMemory();
  }
  mpegOutAudioDone(enc, 1);
  mpegOutAudioFree(enc);
  const double iterations = static_cast<double>(state.iterations());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(frames));
  state.counters["frames/s"] =
      benchmark::Counter(iterations * static_cast<double>(frames), benchmark::Counter::kIsRate);
  // Seconds of audio encoded per second of CPU time.
  state.counters["x_realtime"] =
      benchmark::Counter(iterations * static_cast<double>(frames * spf) / static_cast<double>(rate),
                         benchmark::Counter::kIsRate);
  state.counters["instance_bytes"] = static_cast<double>(sizeof(mpeg_a_encoder));
}

// Layer II stereo: rate, bit rate (code 11 = 224, 14 = 384 kbit/s), model.
BENCHMARK_CAPTURE(BM_engine_stream, l2_stereo_44k_224_m1, 2, 0, 44100, 11, 1);
BENCHMARK_CAPTURE(BM_engine_stream, l2_stereo_44k_224_m2, 2, 0, 44100, 11, 2);
BENCHMARK_CAPTURE(BM_engine_stream, l2_stereo_44k_384_m1, 2, 0, 44100, 14, 1);
BENCHMARK_CAPTURE(BM_engine_stream, l2_stereo_44k_384_m2, 2, 0, 44100, 14, 2);
BENCHMARK_CAPTURE(BM_engine_stream, l2_stereo_48k_224_m1, 2, 0, 48000, 11, 1);
BENCHMARK_CAPTURE(BM_engine_stream, l2_stereo_48k_224_m2, 2, 0, 48000, 11, 2);
BENCHMARK_CAPTURE(BM_engine_stream, l2_stereo_48k_384_m1, 2, 0, 48000, 14, 1);
BENCHMARK_CAPTURE(BM_engine_stream, l2_stereo_48k_384_m2, 2, 0, 48000, 14, 2);
BENCHMARK_CAPTURE(BM_engine_stream, l2_joint_48k_224_m2, 2, 1, 48000, 11, 2);
// Layer I stereo at 384 kbit/s (code 12).
BENCHMARK_CAPTURE(BM_engine_stream, l1_stereo_48k_384_m1, 1, 0, 48000, 12, 1);
BENCHMARK_CAPTURE(BM_engine_stream, l1_stereo_48k_384_m2, 1, 0, 48000, 12, 2);
// Mono: Layer II at 192 kbit/s (code 10), Layer I at 192 kbit/s (code 6).
BENCHMARK_CAPTURE(BM_engine_stream, l2_mono_48k_192_m2, 2, 3, 48000, 10, 2);
BENCHMARK_CAPTURE(BM_engine_stream, l1_mono_48k_192_m2, 1, 3, 48000, 6, 2);

}  // namespace
