// Every kernel set of the filterbank bit for bit against the scalar one: the
// windowing and folding over seeded histories of every kind, and whole runs
// of blocks.
#include "analysis/filterbank_kernels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "analysis/filterbank.h"
#include "analysis/filterbank_state.h"
#include "common/encoder.h"

namespace mpaenc {
namespace {

std::vector<const fb_kernel_set*> kernel_sets() {
  std::int32_t count = 0;
  const fb_kernel_set* const* sets = fb_available_kernels(count);
  return {sets, sets + count};
}

class FilterbankKernels : public ::testing::TestWithParam<const fb_kernel_set*> {};

TEST_P(FilterbankKernels, WindowAndFoldMatchesScalar) {
  auto enc = std::make_unique<mpeg_a_encoder>();
  enc->settings.layer = 2;
  filterbank_setup(*enc);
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

TEST_P(FilterbankKernels, BlocksMatchScalar) {
  auto want = std::make_unique<mpeg_a_encoder>();
  want->settings.layer = 2;
  filterbank_setup(*want);
  auto got = std::make_unique<mpeg_a_encoder>();
  got->settings.layer = 2;
  filterbank_setup(*got);
  filterbank_use_kernels(want->fb, fb_scalar_kernels());
  filterbank_use_kernels(got->fb, *GetParam());
  std::mt19937 gen(5);
  std::uniform_int_distribution<int> full(-32768, 32767);
  std::vector<std::int16_t> pcm(32 * 100);
  for (std::int16_t& v : pcm) v = static_cast<std::int16_t>(full(gen));
  for (std::size_t b = 0; b < 100; ++b) {
    SCOPED_TRACE("block " + std::to_string(b));
    const std::int16_t* a = pcm.data() + 32 * b;
    const std::int16_t* c = a;
    double out_want[32];
    double out_got[32];
    filterbank_block(want->fb, a, static_cast<std::int32_t>(b % 2), out_want);
    filterbank_block(got->fb, c, static_cast<std::int32_t>(b % 2), out_got);
    EXPECT_EQ(std::memcmp(out_want, out_got, sizeof out_want), 0);
  }
}

// Pairs of blocks on set `GetParam()` against single blocks on the scalar
// set, both channels interleaved, over a loud and a quiet stretch.
TEST_P(FilterbankKernels, BlockPairsMatchSingleBlocks) {
  auto want = std::make_unique<mpeg_a_encoder>();
  want->settings.layer = 2;
  filterbank_setup(*want);
  auto got = std::make_unique<mpeg_a_encoder>();
  got->settings.layer = 2;
  filterbank_setup(*got);
  filterbank_use_kernels(want->fb, fb_scalar_kernels());
  filterbank_use_kernels(got->fb, *GetParam());
  std::mt19937 gen(7);
  std::uniform_int_distribution<int> full(-32768, 32767);
  std::uniform_int_distribution<int> small(-2, 2);
  std::vector<std::int16_t> pcm[2] = {std::vector<std::int16_t>(64 * 40),
                                      std::vector<std::int16_t>(64 * 40)};
  for (std::vector<std::int16_t>& channel : pcm) {
    for (std::size_t n = 0; n < channel.size(); ++n) {
      channel[n] = static_cast<std::int16_t>(n < 64 * 20 ? full(gen) : small(gen));
    }
  }
  const std::int16_t* single[2] = {pcm[0].data(), pcm[1].data()};
  const std::int16_t* paired[2] = {pcm[0].data(), pcm[1].data()};
  for (std::int32_t pair = 0; pair < 40; ++pair) {
    for (std::int32_t ch = 0; ch < 2; ++ch) {
      SCOPED_TRACE("pair " + std::to_string(pair) + ", channel " + std::to_string(ch));
      double want0[32];
      double want1[32];
      filterbank_block(want->fb, single[ch], ch, want0);
      filterbank_block(want->fb, single[ch], ch, want1);
      double got0[32];
      double got1[32];
      filterbank_block_pair(got->fb, paired[ch], ch, got0, got1);
      EXPECT_EQ(paired[ch], single[ch]);
      EXPECT_EQ(std::memcmp(want0, got0, sizeof want0), 0);
      EXPECT_EQ(std::memcmp(want1, got1, sizeof want1), 0);
    }
  }
}

// Four-block kernels on seeded histories of every kind against four scalar
// blocks: the windows overlap as in the history buffer.
TEST_P(FilterbankKernels, Blocks4MatchScalar) {
  auto enc = std::make_unique<mpeg_a_encoder>();
  enc->settings.layer = 2;
  filterbank_setup(*enc);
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
      double want[4][32];
      double got[4][32];
      fb_blocks4_scalar(h, enc->fb.fb_window, enc->fb.fb_cos, want);
      GetParam()->blocks4(h, enc->fb.fb_window, enc->fb.fb_cos, got);
      EXPECT_EQ(std::memcmp(want, got, sizeof want), 0);
    }
  }
}

// Runs of blocks on set `GetParam()` against single scalar blocks, runs of
// 4, 12 and 36 blocks on both channels, long enough to move the history to
// the front of its buffer several times.
TEST_P(FilterbankKernels, BlockRunsMatchSingleBlocks) {
  auto want = std::make_unique<mpeg_a_encoder>();
  want->settings.layer = 2;
  filterbank_setup(*want);
  auto got = std::make_unique<mpeg_a_encoder>();
  got->settings.layer = 2;
  filterbank_setup(*got);
  filterbank_use_kernels(want->fb, fb_scalar_kernels());
  filterbank_use_kernels(got->fb, *GetParam());
  std::mt19937 gen(17);
  std::uniform_int_distribution<int> full(-32768, 32767);
  constexpr std::int32_t runs[] = {4, 12, 36, 12, 4, 36, 36, 12, 4, 4, 36};
  std::int32_t total = 0;
  for (std::int32_t count : runs) total += count;
  std::vector<std::int16_t> pcm[2] = {
      std::vector<std::int16_t>(32 * static_cast<std::size_t>(total)),
      std::vector<std::int16_t>(32 * static_cast<std::size_t>(total))};
  for (std::vector<std::int16_t>& channel : pcm) {
    for (std::int16_t& v : channel) v = static_cast<std::int16_t>(full(gen));
  }
  const std::int16_t* single[2] = {pcm[0].data(), pcm[1].data()};
  const std::int16_t* run[2] = {pcm[0].data(), pcm[1].data()};
  for (std::size_t r = 0; r < std::size(runs); ++r) {
    for (std::int32_t ch = 0; ch < 2; ++ch) {
      SCOPED_TRACE("run " + std::to_string(r) + ", channel " + std::to_string(ch));
      double want_out[36][32];
      double got_out[36][32];
      for (std::int32_t b = 0; b < runs[r]; ++b) {
        filterbank_block(want->fb, single[ch], ch, want_out[b]);
      }
      filterbank_blocks(got->fb, run[ch], ch, got_out, runs[r]);
      EXPECT_EQ(run[ch], single[ch]);
      EXPECT_EQ(
          std::memcmp(want_out, got_out, sizeof(double) * 32 * static_cast<std::size_t>(runs[r])),
          0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sets, FilterbankKernels, ::testing::ValuesIn(kernel_sets()),
                         [](const ::testing::TestParamInfo<const fb_kernel_set*>& param) {
                           return std::string(param.param->name);
                         });

}  // namespace
}  // namespace mpaenc
