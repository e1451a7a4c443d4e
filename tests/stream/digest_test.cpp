// Pinned output: every layer, mode, sampling rate, a low, middle and high bit
// rate, CRC setting and psychoacoustic model encodes a fixed, seeded signal
// through the public interface, and the FNV-1a 64 digest of the stream (its
// bytes, then every frame_header and frame_info reported) must equal the value
// stored in tests/data/stream_digests.txt. A changed digest means the encoder's
// output changed: a fault unless the change is meant and reviewed.
//
// MPAENC_DIGEST_OUT=FILE makes each case append "name digest" to FILE instead
// of comparing (to write the table for a reviewed change).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/engine_encode.h"
#include "support/engine_signals.h"
#include "support/stream_matrix.h"

namespace mpaenc::test {
namespace {

// --- The input: made with integer and basic double arithmetic only, so it is
// the same bit for bit with every compiler, flag set and C library. ---------

struct xorshift32 {
  std::uint32_t state;
  std::uint32_t next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
  // Uniform in [-1, 1].
  double uniform() { return static_cast<double>(next()) / 4294967295.0 * 2.0 - 1.0; }
};

std::int16_t clamp_pcm(double x) {
  const double v = x < -32768.0 ? -32768.0 : (x > 32767.0 ? 32767.0 : x);
  return static_cast<std::int16_t>(v);  // toward zero
}

// One second per channel, in sections that reach different parts of the
// encoder: digital silence (the quiet threshold, index 62), a rising chirp
// from a rotation oscillator over a noise floor (tonal and noise-like lines
// across the whole band), a full-scale square wave (scale factor index 0 and
// the largest quantiser steps), noise bursts with a hard attack, and a section
// where both channels carry the same signal (joint stereo saves bits there).
std::vector<std::int16_t> digest_pcm(int channels, int rate, std::uint32_t seed) {
  const int n = rate;
  std::vector<std::int16_t> out(static_cast<std::size_t>(n) * static_cast<std::size_t>(channels));
  xorshift32 noise[2] = {{seed * 2654435761u + 11u}, {seed * 2246822519u + 5u}};
  double cx[2] = {0.0, 0.0}, cy[2] = {0.3, 0.25};  // oscillator states
  for (int i = 0; i < n; ++i) {
    const int section = i * 8 / n;  // eight sections of an eighth of a second
    for (int ch = 0; ch < channels; ++ch) {
      const int src = section == 6 ? 0 : ch;  // section 6: both channels alike
      // Rotation step (2 sin(w/2), below 2 so the oscillator stays bounded)
      // from near 0 Hz up to about a third of the rate.
      const double step =
          0.005 + 1.7 * static_cast<double>(i) / static_cast<double>(n) * (src == 0 ? 1.0 : 0.8);
      cx[ch] += step * cy[ch];
      cy[ch] -= step * cx[ch];
      const double floor = 0.02 * noise[src].uniform();
      double x = 0.0;
      switch (section) {
        case 0:
          x = 0.0;
          break;
        case 1:
        case 2:
        case 6:
          x = cx[src == 0 ? 0 : ch] + floor;
          break;
        case 3: {  // full-scale square, period 40 or 56 samples
          const int period = src == 0 ? 40 : 56;
          x = (i % period) < period / 2 ? 1.0 : -1.0;
          break;
        }
        case 4: {  // bursts of loud noise every 1024 samples
          const bool on = (i / 1024) % 2 == 0;
          x = (on ? 0.7 : 0.003) * noise[src].uniform() + 0.1 * cx[ch];
          break;
        }
        default:
          x = 0.5 * cx[ch] + 0.2 * noise[src].uniform();
          break;
      }
      out[static_cast<std::size_t>(i) * static_cast<std::size_t>(channels) +
          static_cast<std::size_t>(ch)] = clamp_pcm(x * 32767.0);
    }
    if (section == 6 && channels == 2) cx[1] = cx[0], cy[1] = cy[0];
  }
  return out;
}

// FNV-1a 64 over a byte sequence, continued from `h`.
std::uint64_t fnv1a64(std::uint64_t h, const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  for (std::size_t i = 0; i < size; ++i) {
    h ^= p[i];
    h *= 0x100000001b3ull;
  }
  return h;
}

constexpr std::uint64_t fnv_offset = 0xcbf29ce484222325ull;

std::uint64_t fnv1a64_int(std::uint64_t h, std::int64_t v) {
  std::uint8_t b[8];
  for (int i = 0; i < 8; ++i)
    b[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> (8 * i));
  return fnv1a64(h, b, sizeof b);
}

std::uint64_t stream_digest(const encoded_stream& s) {
  std::uint64_t h = fnv1a64(fnv_offset, s.bytes.data(), s.bytes.size());
  for (const frame_header& f : s.headers) {
    for (std::int32_t v :
         {f.id, f.layer, f.error_protection, f.bitrate_index, f.sampling_frequency, f.padding,
          f.private_bit, f.mode, f.mode_extension, f.copyright, f.original, f.emphasis})
      h = fnv1a64_int(h, v);
  }
  for (const frame_info& f : s.frames) {
    h = fnv1a64_int(h, f.frame_bytes);
    h = fnv1a64_int(h, f.time_stamp);
  }
  return h;
}

std::string data_path() {
  std::string here = __FILE__;  // .../tests/stream/digest_test.cpp
  here.erase(here.find_last_of('/'));
  here.erase(here.find_last_of('/'));
  return here + "/data/stream_digests.txt";
}

const std::map<std::string, std::string>& stored_digests() {
  static const std::map<std::string, std::string> table = [] {
    std::map<std::string, std::string> t;
    std::ifstream in(data_path());
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream fields(line);
      std::string name, digest;
      fields >> name >> digest;
      t[name] = digest;
    }
    return t;
  }();
  return table;
}

class StreamDigest : public ::testing::TestWithParam<stream_case> {};

TEST_P(StreamDigest, MatchesStoredValue) {
  const stream_case& c = GetParam();
  const int channels = c.mode == 3 ? 1 : 2;
  const auto pcm = pcm_bytes(digest_pcm(channels, c.rate, static_cast<std::uint32_t>(c.code)));
  // Pieces that split samples and frames; the output does not depend on them.
  const encoded_stream s = encode_pcm_pieces(
      stream_settings(c.layer, c.mode, c.code, c.model, c.crc), c.rate, pcm, {1000, 4608, 7});
  ASSERT_TRUE(s.created);
  ASSERT_EQ(s.init_result, 0);
  ASSERT_EQ(s.done_result, 0);
  ASSERT_FALSE(s.frames.empty());

  char digest[17];
  std::snprintf(digest, sizeof digest, "%016llx",
                static_cast<unsigned long long>(stream_digest(s)));
  const std::string name = stream_case_name(c);
  if (const char* out_path = std::getenv("MPAENC_DIGEST_OUT")) {
    std::ofstream(out_path, std::ios::app) << name << ' ' << digest << '\n';
    return;
  }
  const auto& table = stored_digests();
  ASSERT_FALSE(table.empty()) << "no digests in " << data_path();
  const auto it = table.find(name);
  ASSERT_NE(it, table.end()) << "no stored digest for " << name << " (this stream: " << digest
                             << ")";
  EXPECT_EQ(it->second, digest) << name << ": the encoder's output changed";
}

std::string param_name(const ::testing::TestParamInfo<stream_case>& param) {
  return stream_case_name(param.param);
}

INSTANTIATE_TEST_SUITE_P(AllSettings, StreamDigest, ::testing::ValuesIn(all_stream_cases()),
                         param_name);

}  // namespace
}  // namespace mpaenc::test
