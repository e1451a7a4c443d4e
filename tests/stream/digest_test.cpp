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
// MPAENC_KERNEL_SET=scalar, sse2, avx2 or avx512 makes each case force that kernel
// family (engine/kernels.h) before mpegOutAudioInit; a family the processor
// cannot run skips the cases.
//
// StreamDigestKernels encodes the same cases again with each kernel family
// forced before mpegOutAudioInit: the scalar reference sets everywhere, the
// sets a processor without AVX2 runs (SSE2 where a stage has an SSE2 set,
// else the scalar one), the AVX2 sets and the AVX-512 family (the AVX2 sets,
// the exact arithmetic eight values a step). Each must give the stored digests
// too, and after every frame the same subband samples, scale-factor indices,
// ratios and codes, bit for bit, as the sets chosen for this processor. Builds with assertions or
// AddressSanitizer run every third case (96, each layer, mode and rate with both models and CRC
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

#include "engine/encoder.h"
#include "engine/kernels.h"
#include "support/digest_signal.h"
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

// --- The input: one second per channel of the signal in
// support/digest_signal.h (shared with the portable C host). ----------------

std::vector<std::int16_t> digest_pcm(int channels, int rate, std::uint32_t seed) {
  std::vector<std::int16_t> out(static_cast<std::size_t>(rate) *
                                static_cast<std::size_t>(channels));
  mpaenc_digest_pcm(channels, rate, seed, out.data());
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

// --- The same streams with other kernel sets. ------------------------------

// The family MPAENC_KERNEL_SET (read by this test, never by the library)
// names, for a run of the plain digests with one forced family; best when it
// is unset.
kernel_set family_from_environment() {
  const char* name = std::getenv("MPAENC_KERNEL_SET");
  if (name == nullptr) return kernel_set::best;
  for (const kernel_set family : kernel_families) {
    if (std::strcmp(name, kernel_set_name(family)) == 0) return family;
  }
  ADD_FAILURE() << "MPAENC_KERNEL_SET=" << name << " names no kernel family";
  return kernel_set::best;
}

TEST_P(StreamDigest, MatchesStoredValue) {
  const stream_case& c = GetParam();
  const kernel_set family = family_from_environment();
  if (!kernel_set_runs(family)) GTEST_SKIP() << kernel_set_name(family) << " does not run here";
  encode_hooks hooks;
  hooks.before_init = [family](mpeg_a_encoder& enc) { ASSERT_TRUE(force_kernel_set(enc, family)); };
  const std::string digest = case_digest(c, case_pcm(c), stored_pieces, hooks);
  ASSERT_FALSE(digest.empty());
  if (const char* out_path = std::getenv("MPAENC_DIGEST_OUT")) {
    std::ofstream(out_path, std::ios::app) << stream_case_name(c) << ' ' << digest << '\n';
    return;
  }
  expect_stored(c, digest,
                family == kernel_set::best ? "with the kernels chosen for this processor"
                                           : "with the forced kernel family");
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
// frame's worth per call, so that every call encodes one frame, with the
// kernel family forced before mpegOutAudioInit (best: the set-up's own
// choice); gives the stream's digest, with the frame_print after every call
// in prints.
std::string traced_digest(const stream_case& c, const std::vector<std::uint8_t>& taken,
                          kernel_set family, std::vector<frame_print>& prints) {
  const std::size_t channels = c.mode == 3 ? 1 : 2;
  const std::size_t frame_bytes = (c.layer == 1 ? 384 : 1152) * channels * 2;
  encode_hooks hooks;
  hooks.before_init = [family](mpeg_a_encoder& enc) { ASSERT_TRUE(force_kernel_set(enc, family)); };
  hooks.after_put = [&prints, family](mpeg_a_encoder& enc) {
    EXPECT_EQ(enc.kernels.family, kernels_of(family).family);
    prints.push_back(print_of(enc));
  };
  return case_digest(c, taken, {frame_bytes}, hooks);
}

using kernel_case = std::tuple<kernel_set, stream_case>;

class StreamDigestKernels : public ::testing::TestWithParam<kernel_case> {};

TEST_P(StreamDigestKernels, MatchesStoredValue) {
  if (std::getenv("MPAENC_DIGEST_OUT") != nullptr) GTEST_SKIP() << "writing the table";
  const kernel_set family = std::get<0>(GetParam());
  const stream_case& c = std::get<1>(GetParam());
  if (!kernel_set_runs(family)) GTEST_SKIP() << kernel_set_name(family) << " does not run here";
  const std::string what = std::string("with the ") + kernel_set_name(family) + " kernel family";
  // Every frame's arrays equal those of the chosen sets bit for bit (the
  // stream alone could hide a difference that moved no decision), and the
  // stream gives the stored digest.
  const std::vector<std::uint8_t> taken = bytes_taken(case_pcm(c));
  std::vector<frame_print> forced;
  const std::string digest = traced_digest(c, taken, family, forced);
  ASSERT_FALSE(digest.empty());
  if (kernels_of(kernel_set::best).family != family) {
    std::vector<frame_print> chosen;
    ASSERT_FALSE(traced_digest(c, taken, kernel_set::best, chosen).empty());
    ASSERT_EQ(chosen.size(), forced.size());
    for (std::size_t f = 0; f < chosen.size(); ++f) {
      ASSERT_TRUE(chosen[f] == forced[f])
          << stream_case_name(c) << ": " << first_difference(chosen[f], forced[f])
          << " differ after call " << f << " " << what;
    }
  }
  expect_stored(c, digest, what.c_str());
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
  std::string family = kernel_set_name(std::get<0>(param.param));
  family[0] = static_cast<char>(family[0] - 'a' + 'A');
  return family + stream_case_name(std::get<1>(param.param));
}

INSTANTIATE_TEST_SUITE_P(AllSettings, StreamDigestKernels,
                         ::testing::Combine(::testing::ValuesIn(kernel_families),
                                            ::testing::ValuesIn(kernel_test_cases())),
                         kernel_param_name);

std::string param_name(const ::testing::TestParamInfo<stream_case>& param) {
  return stream_case_name(param.param);
}

INSTANTIATE_TEST_SUITE_P(AllSettings, StreamDigest, ::testing::ValuesIn(all_stream_cases()),
                         param_name);

}  // namespace
}  // namespace mpaenc::test
