// SPDX-License-Identifier: BSD-2-Clause
// Pinned output: every layer, mode, sampling rate, a low, middle and high bit
// rate, CRC setting and psychoacoustic model encodes a fixed, seeded signal
// through the public interface, and the FNV-1a 64 digest of the stream (its
// bytes, then every frame_header and frame_info reported) must equal the value
// stored in tests/data/stream_digests.txt. A changed digest means the encoder's
// output changed: a fault unless the change is meant and reviewed.
//
// MPAENC_DIGEST_OUT=FILE makes each case append "name digest" to FILE instead
// of comparing (to write the table for a reviewed change).
//
// StreamDigestKernels encodes the same cases again with every stage's kernels
// replaced in the instance after mpegOutAudioInit: once with the scalar
// reference sets everywhere, and once with the sets a processor without AVX2
// runs (SSE2 where a stage has an SSE2 set, else the scalar one). Both must
// give the stored digests too, and after every frame the same subband
// samples, scale-factor indices, ratios and codes, bit for bit, as the sets
// chosen for this processor. Builds with assertions or AddressSanitizer run
// every third case (96, each layer, mode and rate with both models and CRC
// settings), optimised builds all 288.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "alloc/quant_kernels.h"
#include "analysis/filterbank_kernels.h"
#include "common/encoder.h"
#include "common/exact_math.h"
#include "psycho/m2_kernels.h"
#include "psycho/model1_kernels.h"
#include "support/engine_encode.h"
#include "support/engine_signals.h"
#include "support/stream_matrix.h"

// Optimised builds without AddressSanitizer run the kernel test on every case.
#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__)
#define MPAENC_DIGEST_KERNEL_SUBSET 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MPAENC_DIGEST_KERNEL_SUBSET 1
#endif
#endif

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

// The PCM of case c as interleaved little-endian bytes.
std::vector<std::uint8_t> case_pcm(const stream_case& c) {
  const int channels = c.mode == 3 ? 1 : 2;
  return pcm_bytes(digest_pcm(channels, c.rate, static_cast<std::uint32_t>(c.code)));
}

// The pieces of the stored digests, used in turn: they split samples and
// frames. mpegOutAudioPutBytes ignores an odd last byte, so each piece of 7
// bytes hands the encoder 6 and the bytes after it reach it one place on.
const std::vector<std::size_t> stored_pieces = {1000, 4608, 7};

// The bytes the encoder takes from `pcm` handed over in stored_pieces: each
// piece without its odd last byte.
std::vector<std::uint8_t> bytes_taken(const std::vector<std::uint8_t>& pcm) {
  std::vector<std::uint8_t> taken;
  std::size_t pos = 0;
  for (std::size_t turn = 0; pos < pcm.size(); ++turn) {
    std::size_t n = stored_pieces[turn % stored_pieces.size()];
    if (n > pcm.size() - pos) n = pcm.size() - pos;
    const std::size_t kept = n - n % 2;
    taken.insert(taken.end(), pcm.begin() + static_cast<std::ptrdiff_t>(pos),
                 pcm.begin() + static_cast<std::ptrdiff_t>(pos + kept));
    pos += n;
  }
  return taken;
}

// Encodes `pcm` of case c in pieces of the given sizes (hooks run as
// encode_pcm_pieces says) and gives the stream's digest as 16 hex digits;
// empty after a failure reported through gtest.
std::string case_digest(const stream_case& c, const std::vector<std::uint8_t>& pcm,
                        const std::vector<std::size_t>& pieces, const encode_hooks& hooks = {}) {
  const encoded_stream s =
      encode_pcm_pieces(stream_settings(c.layer, c.mode, c.code, c.model, c.crc), c.rate, pcm,
                        pieces, 4096, 0, hooks);
  EXPECT_TRUE(s.created);
  EXPECT_EQ(s.init_result, 0);
  EXPECT_EQ(s.done_result, 0);
  EXPECT_FALSE(s.frames.empty());
  if (!s.created || s.init_result != 0 || s.done_result != 0 || s.frames.empty()) return {};
  char digest[17];
  std::snprintf(digest, sizeof digest, "%016llx",
                static_cast<unsigned long long>(stream_digest(s)));
  return digest;
}

// Compares a digest of case c with the stored one.
void expect_stored(const stream_case& c, const std::string& digest, const char* what) {
  const std::string name = stream_case_name(c);
  const auto& table = stored_digests();
  ASSERT_FALSE(table.empty()) << "no digests in " << data_path();
  const auto it = table.find(name);
  ASSERT_NE(it, table.end()) << "no stored digest for " << name << " (this stream: " << digest
                             << ")";
  EXPECT_EQ(it->second, digest) << name << ": the encoder's output changed " << what;
}

class StreamDigest : public ::testing::TestWithParam<stream_case> {};

TEST_P(StreamDigest, MatchesStoredValue) {
  const stream_case& c = GetParam();
  const std::string digest = case_digest(c, case_pcm(c), stored_pieces);
  ASSERT_FALSE(digest.empty());
  if (const char* out_path = std::getenv("MPAENC_DIGEST_OUT")) {
    std::ofstream(out_path, std::ios::app) << stream_case_name(c) << ' ' << digest << '\n';
    return;
  }
  expect_stored(c, digest, "with the kernels chosen for this processor");
}

// --- The same streams with other kernel sets. ------------------------------

// The kernel sets an instance uses, one per stage.
struct kernel_choice {
  const fb_kernel_set* filterbank;  // filterbank and scale-factor indices
  const m2_kernel_set* model2;
  const m1_kernel_set* model1;
  const exact_math_kernels* model1_math;
  const exact_math_kernels* model2_math;
  const quant_kernel_set* quantisers;
};

// The runnable set of a stage named `name`, else its first (scalar) set.
template <class Set>
const Set* set_named(const Set* const* sets, std::int32_t count, const char* name) {
  for (std::int32_t i = 0; i < count; ++i) {
    if (std::strcmp(sets[i]->name, name) == 0) return sets[i];
  }
  return sets[0];
}

enum class kernel_family { scalar, sse2 };

// Every stage's set of the family: the scalar references, or what a
// processor without AVX2 chooses (SSE2 where a stage has such a set).
kernel_choice family_kernels(kernel_family family) {
  const char* name = family == kernel_family::sse2 ? "sse2" : "scalar";
  std::int32_t n_fb = 0, n_m2 = 0, n_m1 = 0, n_math = 0, n_quant = 0;
  const auto* fb = fb_available_kernels(n_fb);
  const auto* m2 = m2_available_kernels(n_m2);
  const auto* m1 = m1_available_kernels(n_m1);
  const auto* math = exact_math_available(n_math);
  const auto* quant = quant_available_kernels(n_quant);
  kernel_choice k{};
  k.filterbank = set_named(fb, n_fb, name);
  k.model2 = set_named(m2, n_m2, name);
  k.model1 = set_named(m1, n_m1, name);
  k.model1_math = set_named(math, n_math, name);
  k.model2_math = k.model1_math;
  k.quantisers = set_named(quant, n_quant, name);
  return k;
}

// Replaces the sets the set-up chose; nothing changes them again until the
// next mpegOutAudioInit.
void install(mpeg_a_encoder& enc, const kernel_choice& k) {
  enc.fb.fb_kernels = k.filterbank;
  enc.m2.m2_kernels = k.model2;
  enc.m2.m2_math = k.model2_math;
  enc.m1.m1_kernels = k.model1;
  enc.m1.m1_math = k.model1_math;
  enc.alloc.quant_kernels = k.quantisers;
}

// Every stage's set named like the family's: the scalar family is all
// scalar, the SSE2 family has at least one SSE2 set.
bool family_is_built(const kernel_choice& k, kernel_family family) {
  const char* name = family == kernel_family::sse2 ? "sse2" : "scalar";
  const char* names[] = {k.filterbank->name,  k.model2->name,      k.model1->name,
                         k.model1_math->name, k.model2_math->name, k.quantisers->name};
  bool any = false, all = true;
  for (const char* n : names) {
    const bool match = std::strcmp(n, name) == 0;
    any = any || match;
    all = all && match;
  }
  return family == kernel_family::scalar ? all : any;
}

// What the stages left in the instance after a frame, as digests of the
// arrays' bits: the subband samples (filterbank), the scale-factor indices
// (the channels' and the joint ones), the models' ratios and the quantisers'
// codes.
struct frame_print {
  std::uint64_t subbands, scalefactors, ratios, codes;
  bool operator==(const frame_print&) const = default;
};

frame_print print_of(const mpeg_a_encoder& enc) {
  return {fnv1a64(fnv_offset, &enc.subband_samples, sizeof enc.subband_samples),
          fnv1a64(fnv1a64(fnv_offset, &enc.scalefactor, sizeof enc.scalefactor),
                  &enc.joint_scalefactor, sizeof enc.joint_scalefactor),
          fnv1a64(fnv_offset, &enc.smr, sizeof enc.smr),
          fnv1a64(fnv_offset, &enc.sample_codes, sizeof enc.sample_codes)};
}

// The first stage whose arrays differ between a and b.
const char* first_difference(const frame_print& a, const frame_print& b) {
  if (a.subbands != b.subbands) return "subband samples";
  if (a.scalefactors != b.scalefactors) return "scale-factor indices";
  if (a.ratios != b.ratios) return "ratios of the model";
  return "quantiser codes";
}

// Encodes the bytes case c's stored digest was taken from (bytes_taken) one
// frame's worth per call, so that every call encodes one frame, with the sets
// of `k` installed (none: the sets the set-up chose); gives the stream's
// digest, with the frame_print after every call in prints.
std::string traced_digest(const stream_case& c, const std::vector<std::uint8_t>& taken,
                          const kernel_choice* k, std::vector<frame_print>& prints) {
  const std::size_t channels = c.mode == 3 ? 1 : 2;
  const std::size_t frame_bytes = (c.layer == 1 ? 384 : 1152) * channels * 2;
  encode_hooks hooks;
  if (k != nullptr) hooks.after_init = [k](mpeg_a_encoder& enc) { install(enc, *k); };
  hooks.after_put = [&prints](mpeg_a_encoder& enc) { prints.push_back(print_of(enc)); };
  return case_digest(c, taken, {frame_bytes}, hooks);
}

using kernel_case = std::tuple<kernel_family, stream_case>;

class StreamDigestKernels : public ::testing::TestWithParam<kernel_case> {};

TEST_P(StreamDigestKernels, MatchesStoredValue) {
  if (std::getenv("MPAENC_DIGEST_OUT") != nullptr) GTEST_SKIP() << "writing the table";
  const kernel_family family = std::get<0>(GetParam());
  const stream_case& c = std::get<1>(GetParam());
  const kernel_choice k = family_kernels(family);
  if (!family_is_built(k, family)) GTEST_SKIP() << "no SSE2 set in this build";
  const char* what =
      family == kernel_family::sse2 ? "with the SSE2 kernel sets" : "with the scalar kernel sets";
  // Every frame's arrays equal those of the chosen sets bit for bit (the
  // stream alone could hide a difference that moved no decision), and the
  // stream gives the stored digest.
  const std::vector<std::uint8_t> taken = bytes_taken(case_pcm(c));
  std::vector<frame_print> chosen;
  std::vector<frame_print> replaced;
  ASSERT_FALSE(traced_digest(c, taken, nullptr, chosen).empty());
  const std::string digest = traced_digest(c, taken, &k, replaced);
  ASSERT_FALSE(digest.empty());
  ASSERT_EQ(chosen.size(), replaced.size());
  for (std::size_t f = 0; f < chosen.size(); ++f) {
    ASSERT_TRUE(chosen[f] == replaced[f])
        << stream_case_name(c) << ": " << first_difference(chosen[f], replaced[f])
        << " differ after call " << f << " " << what;
  }
  expect_stored(c, digest, what);
}

std::vector<stream_case> kernel_test_cases() {
  const std::vector<stream_case> all = all_stream_cases();
#if defined(MPAENC_DIGEST_KERNEL_SUBSET)
  // Every third case: each layer, mode and rate keeps 4 of its 12 code, CRC
  // and model combinations, both models and both CRC settings among them.
  std::vector<stream_case> some;
  for (std::size_t i = 0; i < all.size(); i += 3) some.push_back(all[i]);
  return some;
#else
  return all;
#endif
}

std::string kernel_param_name(const ::testing::TestParamInfo<kernel_case>& param) {
  return std::string(std::get<0>(param.param) == kernel_family::sse2 ? "Sse2" : "Scalar") +
         stream_case_name(std::get<1>(param.param));
}

INSTANTIATE_TEST_SUITE_P(AllSettings, StreamDigestKernels,
                         ::testing::Combine(::testing::Values(kernel_family::scalar,
                                                              kernel_family::sse2),
                                            ::testing::ValuesIn(kernel_test_cases())),
                         kernel_param_name);

std::string param_name(const ::testing::TestParamInfo<stream_case>& param) {
  return stream_case_name(param.param);
}

INSTANTIATE_TEST_SUITE_P(AllSettings, StreamDigest, ::testing::ValuesIn(all_stream_cases()),
                         param_name);

}  // namespace
}  // namespace mpaenc::test
