// SPDX-License-Identifier: BSD-2-Clause
// mpaenc_soak: one instance encodes a long stream (an hour of 44.1 kHz
// stereo by default) in pieces of varying size, then checks what the stream
// reported against what the input length implies: the frame count, the last
// frame's time stamp, the total length against the nominal bit rate, the
// statistics line, and that the process's peak memory did not grow after
// mpegOutAudioNew. Not a test (it takes about a minute); run by hand:
//
//   mpaenc_soak [seconds] [sample_rate]
//
// Prints its figures and exits 0 when every check holds, 1 otherwise.
#include <sys/resource.h>

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mpaenc/mpaenc.h"

namespace {

// A stream that lends one fixed area and keeps only counts and a digest.
struct soak_stream {
  out_stream base;
  std::uint8_t area[8192];
  std::uint64_t bytes = 0;
  std::uint64_t frames = 0;
  std::uint64_t frame_bytes_sum = 0;
  std::int64_t last_time_stamp = -1;
  std::uint64_t bad_sync = 0;
  std::uint32_t digest = 2166136261u;
  bool at_frame_start = true;
};

soak_stream& of(out_stream* self) { return *reinterpret_cast<soak_stream*>(self); }

std::uint8_t* MPAENC_CALL request_area(out_stream* self, std::uint32_t size) {
  return size <= sizeof of(self).area ? of(self).area : nullptr;
}

std::uint32_t MPAENC_CALL commit_area(out_stream* self, std::uint32_t count) {
  soak_stream& s = of(self);
  if (count != 0 && s.at_frame_start) {
    // Every frame starts an area: its first twelve bits are the sync word.
    if (count < 2 || s.area[0] != 0xFF || (s.area[1] & 0xF0) != 0xF0) ++s.bad_sync;
    s.at_frame_start = false;
  }
  for (std::uint32_t i = 0; i < count; ++i) s.digest = (s.digest ^ s.area[i]) * 16777619u;
  s.bytes += count;
  return count;
}

std::uint32_t MPAENC_CALL get_area_size(out_stream*) { return 4096; }

void MPAENC_CALL report_info(out_stream* self, std::uint32_t, std::uint32_t id, const void* record,
                             std::uint32_t) {
  soak_stream& s = of(self);
  if (id == MPAENC_INFO_ID_FRAME) {
    frame_info info;
    std::memcpy(&info, record, sizeof info);
    ++s.frames;
    s.frame_bytes_sum += static_cast<std::uint64_t>(info.frame_bytes);
    s.last_time_stamp = info.time_stamp;
    s.at_frame_start = true;
  }
}

void MPAENC_CALL unused_slot(out_stream*) {}

// The information sink keeps the last statistics line and counts the lines
// about frames of part slots.
char last_info[256];
int part_slot_lines = 0;

int MPAENC_CALL inf_sink(const char* format, ...) {
  va_list args;
  va_start(args, format);
  if (std::strncmp(format, "Sent ", 5) == 0) ++part_slot_lines;
  std::vsnprintf(last_info, sizeof last_info, format, args);
  va_end(args);
  return 0;
}

int MPAENC_CALL err_sink(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  va_end(args);
  return 0;
}

mpaenc_function MPAENC_CALL lookup(const char* name) {
  if (std::strcmp(name, MPAENC_RESOURCE_INF_PRINTF) == 0) {
    return reinterpret_cast<mpaenc_function>(&inf_sink);
  }
  if (std::strcmp(name, MPAENC_RESOURCE_ERR_PRINTF) == 0) {
    return reinterpret_cast<mpaenc_function>(&err_sink);
  }
  return nullptr;
}

long peak_rss_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

int failures = 0;

void expect(bool ok, const char* what) {
  std::printf("  %-56s %s\n", what, ok ? "ok" : "FAILED");
  if (!ok) ++failures;
}

// PCM buffer for the largest piece; reused, so the host allocates nothing
// while the stream runs.
constexpr std::uint32_t max_piece_bytes = 20000;
std::uint8_t piece[max_piece_bytes];

}  // namespace

int main(int argc, char** argv) {
  const long seconds = argc > 1 ? std::atol(argv[1]) : 3600;
  const std::int32_t rate = argc > 2 ? std::atoi(argv[2]) : 44100;
  mpeg_a_settings settings;
  mpegOutAudioDefaults(&settings, MPAENC_PRESET_DEFAULT);
  static constexpr std::int32_t layer2_kbps[15] = {0,   32,  48,  56,  64,  80,  96, 112,
                                                   128, 160, 192, 224, 256, 320, 384};
  const std::int32_t kbps = layer2_kbps[settings.bitrate_code];
  const std::uint64_t values =
      static_cast<std::uint64_t>(seconds) * static_cast<std::uint64_t>(rate) * 2;
  std::printf("soak: %ld s of %d Hz stereo, Layer II %d kbit/s, %llu values\n", seconds, rate, kbps,
              static_cast<unsigned long long>(values));

  soak_stream stream;
  stream.base = {&unused_slot, &request_area,  &commit_area,
                 &unused_slot, &get_area_size, &report_info};
  std::memset(piece, 0, sizeof piece);
  std::memset(stream.area, 0, sizeof stream.area);
  std::memset(last_info, 0, sizeof last_info);

  mpeg_a_encoder* enc = mpegOutAudioNew(&lookup, &settings, 0, 0, rate);
  if (enc == nullptr || mpegOutAudioInit(enc, &stream.base) != 0) {
    std::printf("could not start the stream\n");
    return 1;
  }
  const long rss_after_new = peak_rss_kb();

  // Pieces of 0 to max_piece_bytes bytes, even, from a seeded generator; the
  // signal is a slow sweep with noise, different in each channel.
  std::uint32_t rng = 0x2545F491u;
  const auto next = [&rng]() {
    rng ^= rng << 13;
    rng ^= rng >> 17;
    rng ^= rng << 5;
    return rng;
  };
  std::uint64_t sent = 0;
  double phase[2] = {0.0, 0.0};
  int bad_results = 0;
  long rss_mid = 0;
  while (sent < values) {
    std::uint64_t n = (next() % (max_piece_bytes / 2 + 1)) * 2;
    if (n > 2 * (values - sent)) n = 2 * (values - sent);
    for (std::uint64_t i = 0; i < n / 2; ++i) {
      const std::uint64_t v = sent + i;
      const int ch = static_cast<int>(v & 1);
      const double t = static_cast<double>(v / 2) / rate;
      // Kept within one turn, so sin stays on its fast path all along and
      // the host's own code touches no new pages late in the run.
      phase[ch] += 2.0 * 3.141592653589793 * (200.0 + 40.0 * std::fmod(t, 100.0) * (ch + 1)) / rate;
      if (phase[ch] > 2.0 * 3.141592653589793) phase[ch] -= 2.0 * 3.141592653589793;
      const double noise = static_cast<double>(static_cast<std::int32_t>(next() >> 20) - 2048);
      const auto s = static_cast<std::int16_t>(12000.0 * std::sin(phase[ch]) + noise);
      piece[2 * i] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(s));
      piece[2 * i + 1] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) >> 8);
    }
    if (mpegOutAudioPutBytes(enc, piece, static_cast<std::uint32_t>(n)) != 0) ++bad_results;
    sent += n / 2;
    if (rss_mid == 0 && sent >= values / 2) rss_mid = peak_rss_kb();
  }
  const long rss_before_done = peak_rss_kb();
  mpegOutAudioDone(enc, 0);
  const long rss_after_done = peak_rss_kb();
  mpegOutAudioFree(enc);
  const long rss_end = peak_rss_kb();
  std::printf("peak RSS kB: before Done %ld, after Done %ld\n", rss_before_done, rss_after_done);

  // What the input length implies.
  const std::uint64_t n_frame = 2304;
  const std::uint64_t frames = (values + n_frame - 1) / n_frame;
  const std::int64_t last_stamp = static_cast<std::int64_t>((frames - 1) * 1152u * 27000000u /
                                                            static_cast<std::uint64_t>(rate));
  const double exact_bytes = static_cast<double>(frames) * 144.0 * kbps * 1000.0 / rate;
  const double khz = rate / 1000.0;
  const double sent_bits = 8.0 * static_cast<double>(stream.frame_bytes_sum);
  const double b = sent_bits / (static_cast<double>(frames) * 1152.0);
  char expected_line[256];
  std::snprintf(expected_line, sizeof expected_line,
                "Avg slots/frame = %.3f; b/smp = %.2f; br = %.3f kbps.",
                sent_bits / (static_cast<double>(frames) * 8.0), b, b * khz);

  std::printf("frames %llu (expected %llu), bytes %llu, last time stamp %lld (expected %lld)\n",
              static_cast<unsigned long long>(stream.frames),
              static_cast<unsigned long long>(frames),
              static_cast<unsigned long long>(stream.bytes),
              static_cast<long long>(stream.last_time_stamp), static_cast<long long>(last_stamp));
  std::printf("bytes against the nominal rate: %+.3f\n",
              static_cast<double>(stream.bytes) - exact_bytes);
  std::printf("statistics: %s\n", last_info);
  std::printf("peak RSS kB: after New %ld, half way %ld, end %ld\n", rss_after_new, rss_mid,
              rss_end);
  std::printf("digest %08x\n", stream.digest);
  expect(bad_results == 0, "every mpegOutAudioPutBytes returned 0");
  expect(stream.frames == frames, "frame count from the input length");
  expect(stream.last_time_stamp == last_stamp, "last time stamp");
  expect(stream.bytes == stream.frame_bytes_sum, "committed bytes are the frame_info lengths");
  expect(std::fabs(static_cast<double>(stream.bytes) - exact_bytes) < 1.0,
         "length within a byte of the nominal bit rate");
  expect(stream.bad_sync == 0, "every frame starts with the sync word");
  expect(part_slot_lines == 0, "no frame of part slots");
  expect(std::strcmp(last_info, expected_line) == 0, "statistics line");
  expect(rss_mid == rss_after_new && rss_end == rss_after_new, "peak memory flat after New");
  return failures == 0 ? 0 : 1;
}
