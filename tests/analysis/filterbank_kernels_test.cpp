// SPDX-License-Identifier: BSD-2-Clause
// Every kernel set of the filterbank bit for bit against the scalar one: the
// windowing and folding over seeded histories of every kind, whole runs of
// blocks, and the scale-factor indices.
#include "analysis/filterbank_kernels.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "analysis/filterbank.h"
#include "analysis/filterbank_state.h"
#include "analysis/scalefactors.h"
#include "common/tables.h"
#include "engine/encoder.h"
#include "support/kernel_sets.h"
#include "support/scalefactor_reference.h"

namespace mpaenc {
namespace {

class FilterbankKernels : public ::testing::TestWithParam<const fb_kernel_set*> {};
class ScalefactorKernels : public ::testing::TestWithParam<const sf_kernel_set*> {};

// A Layer II instance with its filterbank set up on the given kernels.
std::unique_ptr<mpeg_a_encoder> layer2_filterbank(const fb_kernel_set& kernels) {
  auto enc = std::make_unique<mpeg_a_encoder>();
  enc->settings.layer = 2;
  filterbank_setup(enc->fb, kernels);
  return enc;
}

// Conversion into the history and its mirror; nothing written past either.
TEST_P(FilterbankKernels, ConvertMatchesScalar) {
  std::mt19937 gen(23);
  std::uniform_int_distribution<int> full(-32768, 32767);
  std::vector<std::int16_t> in(32 * 5);
  for (std::int16_t& v : in) v = static_cast<std::int16_t>(full(gen));
  in[0] = -32768;
  in[1] = 32767;
  in[2] = -1;
  in[3] = 0;
  for (std::int32_t n : {32, 64, 160}) {
    const std::size_t size = static_cast<std::size_t>(n) + 2;
    std::vector<double> want(size, 7.0);
    std::vector<double> got(size, 7.0);
    std::vector<double> want_mirror(size, 7.0);
    std::vector<double> got_mirror(size, 7.0);
    fb_convert_scalar(in.data(), want.data(), want_mirror.data() + n, n);
    GetParam()->convert(in.data(), got.data(), got_mirror.data() + n, n);
    EXPECT_EQ(std::memcmp(want.data(), got.data(), sizeof(double) * size), 0) << n;
    EXPECT_EQ(std::memcmp(want_mirror.data(), got_mirror.data(), sizeof(double) * size), 0) << n;
    for (std::int32_t i = 0; i < n; ++i) {
      ASSERT_EQ(got[static_cast<std::size_t>(i)],
                static_cast<double>(in[static_cast<std::size_t>(i)]));
      ASSERT_EQ(got_mirror[static_cast<std::size_t>(n - i)], got[static_cast<std::size_t>(i)]);
    }
    EXPECT_EQ(got[static_cast<std::size_t>(n)], 7.0) << n;
    EXPECT_EQ(got_mirror[0], 7.0) << n;
    EXPECT_EQ(got_mirror[static_cast<std::size_t>(n) + 1], 7.0) << n;
  }
}

TEST_P(FilterbankKernels, WindowAndFoldMatchesScalar) {
  auto enc = std::make_unique<mpeg_a_encoder>();
  enc->settings.layer = 2;
  filterbank_setup(enc->fb, fb_scalar_set);
  std::mt19937 gen(11);
  std::uniform_int_distribution<int> full(-32768, 32767);
  std::uniform_int_distribution<int> small(-3, 3);
  // Full-range noise, small values, the extremes alternating, and silence.
  for (std::int32_t kind = 0; kind < 4; ++kind) {
    for (std::int32_t round = 0; round < 8; ++round) {
      SCOPED_TRACE("kind " + std::to_string(kind) + ", round " + std::to_string(round));
      double h[512];
      for (std::int32_t n = 0; n < 512; ++n) {
        const int v = kind == 0   ? full(gen)
                      : kind == 1 ? small(gen)
                      : kind == 2 ? ((n + round) % 2 == 0 ? 32767 : -32768)
                                  : 0;
        h[n] = static_cast<double>(static_cast<std::int16_t>(v));
      }
      double want[32];
      double got[32];
      fb_window_and_fold_scalar(h, enc->fb.fb_window, want);
      GetParam()->window_and_fold(h, enc->fb.fb_window, got);
      EXPECT_EQ(std::memcmp(want, got, sizeof want), 0);
    }
  }
}

// Four-block kernels on seeded histories of every kind against four scalar
// blocks: the windows overlap as in the history buffer.
TEST_P(FilterbankKernels, Blocks4MatchScalar) {
  auto enc = std::make_unique<mpeg_a_encoder>();
  enc->settings.layer = 2;
  filterbank_setup(enc->fb, fb_scalar_set);
  std::mt19937 gen(13);
  std::uniform_int_distribution<int> full(-32768, 32767);
  std::uniform_int_distribution<int> small(-3, 3);
  for (std::int32_t kind = 0; kind < 4; ++kind) {
    for (std::int32_t round = 0; round < 8; ++round) {
      SCOPED_TRACE("kind " + std::to_string(kind) + ", round " + std::to_string(round));
      double h[512 + 96];
      for (std::int32_t n = 0; n < 512 + 96; ++n) {
        const int v = kind == 0   ? full(gen)
                      : kind == 1 ? small(gen)
                      : kind == 2 ? ((n + round) % 2 == 0 ? 32767 : -32768)
                                  : (n % 97 == 0 ? -32768 : 0);
        h[n] = static_cast<double>(static_cast<std::int16_t>(v));
      }
      double mirror[512 + 96];
      for (std::int32_t n = 0; n < 512 + 96; ++n) mirror[511 + 96 - n] = h[n];
      double want[4][32];
      double got[4][32];
      const filterbank_state& fb = enc->fb;
      fb_blocks4_scalar(h, mirror + 511 + 96, fb.fb_window, fb.fb_window_mirror, fb.fb_cos, want);
      GetParam()->blocks4(h, mirror + 511 + 96, fb.fb_window, fb.fb_window_mirror, fb.fb_cos, got);
      EXPECT_EQ(std::memcmp(want, got, sizeof want), 0);
    }
  }
}

// Runs of 4, 12 and 36 blocks on set `GetParam()` against runs of four on
// the scalar set, both channels, long enough to move the history to the
// front of its buffer several times at other blocks than the runs of four
// do.
TEST_P(FilterbankKernels, BlockRunsMatchRunsOfFour) {
  auto want = layer2_filterbank(fb_scalar_set);
  auto got = layer2_filterbank(*GetParam());
  std::mt19937 gen(17);
  std::uniform_int_distribution<int> full(-32768, 32767);
  constexpr std::int32_t runs[] = {4, 12, 36, 12, 4, 36, 36, 12, 4, 4, 36, 12};
  std::int32_t total = 0;
  for (std::int32_t count : runs) total += count;
  std::vector<std::int16_t> pcm[2] = {
      std::vector<std::int16_t>(32 * static_cast<std::size_t>(total)),
      std::vector<std::int16_t>(32 * static_cast<std::size_t>(total))};
  for (std::vector<std::int16_t>& channel : pcm) {
    for (std::int16_t& v : channel) v = static_cast<std::int16_t>(full(gen));
  }
  const std::int16_t* fours[2] = {pcm[0].data(), pcm[1].data()};
  const std::int16_t* run[2] = {pcm[0].data(), pcm[1].data()};
  for (std::size_t r = 0; r < std::size(runs); ++r) {
    for (std::int32_t ch = 0; ch < 2; ++ch) {
      SCOPED_TRACE("run " + std::to_string(r) + ", channel " + std::to_string(ch));
      double want_out[36][32];
      double got_out[36][32];
      for (std::int32_t b = 0; b < runs[r]; b += 4) {
        filterbank_blocks(want->fb, fours[ch], ch, want_out + b, 4);
      }
      filterbank_blocks(got->fb, run[ch], ch, got_out, runs[r]);
      EXPECT_EQ(run[ch], fours[ch]);
      EXPECT_EQ(
          std::memcmp(want_out, got_out, sizeof(double) * 32 * static_cast<std::size_t>(runs[r])),
          0);
    }
  }
}

// Scale-factor indices of every set against the scalar searches, for every
// count of subbands, on parts of seeded values: random magnitudes over the
// whole table, values at, just above and just below entries, both zeros,
// infinities, NaN, subnormals and values above 2.0; entries past the count
// stay as they were.
TEST_P(ScalefactorKernels, PartIndicesMatchScalar) {
  std::mt19937 gen(19);
  std::uniform_real_distribution<double> exponent(-24.0, 1.5);
  std::uniform_int_distribution<int> entry(0, 63);
  std::uniform_int_distribution<int> pick(0, 15);
  const double inf = std::numeric_limits<double>::infinity();
  auto value = [&]() {
    const double k = scalefactor_table[entry(gen)];
    switch (pick(gen)) {
      case 0:
        return k;
      case 1:
        return std::nextafter(k, inf);
      case 2:
        return -std::nextafter(k, 0.0);
      case 3:
        return pick(gen) < 8 ? 0.0 : -0.0;
      case 4:
        return pick(gen) < 8 ? inf : -inf;
      case 5:
        return std::numeric_limits<double>::quiet_NaN();
      case 6:
        return std::numeric_limits<double>::denorm_min() * pick(gen);
      case 7:
        return 2.0 + pick(gen);
      default:
        return (pick(gen) < 8 ? 1.0 : -1.0) * std::exp2(exponent(gen));
    }
  };
  auto samples = std::make_unique<subband_block[]>(2);
  for (std::int32_t round = 0; round < 40; ++round) {
    // A few rounds of quiet parts, where one value decides a subband.
    const bool sparse = round % 4 == 3;
    for (std::int32_t ch = 0; ch < 2; ++ch) {
      for (std::int32_t part = 0; part < 3; ++part) {
        for (std::int32_t blk = 0; blk < 12; ++blk) {
          for (std::int32_t sb = 0; sb < 32; ++sb) {
            samples[ch][part][blk][sb] = sparse && pick(gen) < 14 ? 0.0 : value();
          }
        }
      }
    }
    const std::int32_t sblimit = 1 + round % 32;
    SCOPED_TRACE("round " + std::to_string(round) + ", sblimit " + std::to_string(sblimit));
    scalefactor_block want[2];
    scalefactor_block got[2];
    for (scalefactor_block* rows : {want, got}) {
      for (std::int32_t ch = 0; ch < 2; ++ch) {
        for (std::int32_t part = 0; part < 3; ++part) {
          for (std::int32_t sb = 0; sb < 32; ++sb) rows[ch][part][sb] = 99;
        }
      }
    }
    test::layer2_scalefactors(samples.get(), want, 2, sblimit);
    layer2_scalefactors(*GetParam(), samples.get(), got, 2, sblimit);
    EXPECT_EQ(std::memcmp(want, got, sizeof want), 0);
    test::layer1_scalefactors(samples.get(), want, 2);
    layer1_scalefactors(*GetParam(), samples.get(), got, 2);
    EXPECT_EQ(std::memcmp(want, got, sizeof want), 0);
  }
}

// Each magnitude of a sweep as the largest of its subband: every table entry
// and its neighbours, and the smallest, largest and a middle value of every
// binary exponent with their neighbours, zeros, subnormals, infinity and NaN.
TEST_P(ScalefactorKernels, PartIndicesOverEveryExponent) {
  std::vector<double> probes;
  const double inf = std::numeric_limits<double>::infinity();
  for (std::int32_t k = 0; k < 64; ++k) {
    const double e = scalefactor_table[k];
    probes.insert(probes.end(), {e, std::nextafter(e, inf), std::nextafter(e, -inf)});
  }
  for (std::uint64_t b = 0; b < 2048; ++b) {
    for (std::uint64_t mantissa : {0ull, 1ull, 0x5555555555555ull, 0xfffffffffffffull}) {
      probes.push_back(std::bit_cast<double>(b << 52 | mantissa));
    }
  }
  probes.push_back(-0.0);
  probes.push_back(std::numeric_limits<double>::quiet_NaN());
  auto samples = std::make_unique<subband_block[]>(1);
  for (std::size_t first = 0; first < probes.size(); first += 32) {
    SCOPED_TRACE("probes from " + std::to_string(first));
    for (std::int32_t blk = 0; blk < 12; ++blk) {
      for (std::int32_t sb = 0; sb < 32; ++sb) {
        const std::size_t i = first + static_cast<std::size_t>(sb);
        const double p = i < probes.size() ? probes[i] : 0.0;
        // The probe in one block, negated in every other subband; a smaller
        // value elsewhere.
        samples[0][0][blk][sb] = blk == sb % 12 ? (sb % 2 == 0 ? p : -p) : p * 0.25;
      }
    }
    scalefactor_block want{};
    scalefactor_block got{};
    test::layer1_scalefactors(samples.get(), &want, 1);
    layer1_scalefactors(*GetParam(), samples.get(), &got, 1);
    EXPECT_EQ(std::memcmp(want, got, sizeof want), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Sets, ScalefactorKernels,
                         ::testing::ValuesIn(test::stage_sets(&kernel_record::scalefactors)),
                         [](const ::testing::TestParamInfo<const sf_kernel_set*>& param) {
                           return std::string(param.param->name);
                         });

INSTANTIATE_TEST_SUITE_P(Sets, FilterbankKernels,
                         ::testing::ValuesIn(test::stage_sets(&kernel_record::filterbank)),
                         [](const ::testing::TestParamInfo<const fb_kernel_set*>& param) {
                           return std::string(param.param->name);
                         });

}  // namespace
}  // namespace mpaenc
