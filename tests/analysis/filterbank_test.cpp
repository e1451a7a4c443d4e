// SPDX-License-Identifier: BSD-2-Clause
// Polyphase analysis filterbank: tables, set-up, pinned outputs, and the
// fast transform against the direct matrixing of the standard.
#include "analysis/filterbank.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "alloc/alloc_tables.h"
#include "analysis/filterbank_network.h"
#include "analysis/filterbank_state.h"
#include "engine/encoder.h"
#include "support/kernel_sets.h"
#include "support/matrix_filterbank.h"

namespace mpaenc {
namespace {

std::unique_ptr<mpeg_a_encoder> new_encoder(std::int32_t layer, std::int32_t crc_state) {
  auto enc = std::make_unique<mpeg_a_encoder>();  // zero-filled like a new instance
  enc->settings.layer = layer;
  enc->settings.crc_state = crc_state;
  // The two set-ups in the engine's order.
  test::setup_filterbank(enc->fb);
  test::setup_alloc(enc->alloc, enc->settings);
  return enc;
}

// `count` blocks (a multiple of 4) of channel ch from `cursor` (advanced past
// them) as the pipeline runs them; block b's subband samples in row b.
std::unique_ptr<double[][32]> run_blocks(filterbank_state& fb, const std::int16_t*& cursor,
                                         std::int32_t ch, std::int32_t count) {
  auto out = std::make_unique<double[][32]>(static_cast<std::size_t>(count));
  filterbank_blocks(fb, cursor, ch, out.get(), count);
  return out;
}

std::vector<std::int16_t> constant(std::size_t n, std::int16_t value) {
  return std::vector<std::int16_t>(n, value);
}

TEST(AnalysisWindow, PinnedCoefficientsAndShape) {
  EXPECT_EQ(analysis_window[0], 0.0);
  EXPECT_EQ(analysis_window[1], -0.000000477);
  EXPECT_EQ(analysis_window[255], -0.035758972);
  EXPECT_EQ(analysis_window[256], 0.035780907);
  EXPECT_EQ(analysis_window[257], 0.035758972);
  EXPECT_EQ(analysis_window[511], 0.000000477);
  // The table is odd about C[256] except at the multiples of 64, where it is
  // even; a mistyped or shifted coefficient breaks one of the two.
  for (int i = 1; i < 256; ++i) {
    SCOPED_TRACE(i);
    // For i = 1 the pair is C[511] = 0.000000477 and C[1] = -0.000000477; i = 64, 128 and 192 take
    // the even branch. C[0] and C[256] have no partner in this loop and are pinned above.
    if (i % 64 == 0) {
      EXPECT_EQ(analysis_window[512 - i], analysis_window[i]);
    } else {
      EXPECT_EQ(analysis_window[512 - i], -analysis_window[i]);
    }
  }
  // Sums over the printed table (exact decimal arithmetic on Table C.1).
  double abs_sum = 0.0;
  double weighted_sum = 0.0;
  for (int i = 0; i < 512; ++i) {
    abs_sum += std::fabs(analysis_window[i]);
    // Weighting by position catches two exchanged entries, which would leave abs_sum unchanged.
    // The sign counts here too, and i + 1 gives C[0] a non-zero weight.
    weighted_sum += analysis_window[i] * (i + 1);
  }
  EXPECT_NEAR(abs_sum, 2.658248889, 1e-12);
  EXPECT_NEAR(weighted_sum, 80.282275463, 1e-10);
}

TEST(FilterbankSetup, BuildsTables) {
  const auto enc = new_encoder(2, 0);
  const filterbank_state& fb = enc->fb;
  EXPECT_EQ(fb.fb_tables_ready, 1);
  // The network's constant orders: 5-bit and 4-bit bit reversals.
  const auto reversed = [](std::int32_t i, std::int32_t bits) {
    std::int32_t r = 0;
    for (std::int32_t b = 0; b < bits; ++b) r = (r << 1) | ((i >> b) & 1);
    return r;
  };
  for (std::int32_t i = 0; i < 32; ++i) EXPECT_EQ(fb_network::output_order[i], reversed(i, 5)) << i;
  for (std::int32_t m = 0; m < 8; ++m) EXPECT_EQ(fb_network::twiddle_order[m], reversed(m, 4)) << m;

  EXPECT_EQ(fb.fb_cos[0], 1.0);
  for (int i = 0; i < 32; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(fb.fb_cos[i], test::cos_pi_64(i), 2e-16);
  }
  // Reversed and divided by 32768 (exact, a power of two).
  for (int n = 0; n < 512; ++n) {
    EXPECT_EQ(fb.fb_window[n] * 32768.0, analysis_window[511 - n]) << n;
  }

  EXPECT_EQ(enc->alloc.scale_reciprocal[0], 0.5);
  EXPECT_EQ(enc->alloc.scale_reciprocal[3], 1.0);
  EXPECT_EQ(enc->alloc.scale_reciprocal[6], 2.0);
  EXPECT_EQ(enc->alloc.scale_reciprocal[48], 1.0 / 0.00003051757813);
  EXPECT_EQ(enc->alloc.scale_reciprocal[63], -1e20);
}

TEST(FilterbankSetup, InstallsPerStreamConstants) {
  struct Row {
    std::int32_t layer, crc_state, crc_bits;
    const double* snr;
  };
  const Row rows[] = {
      {1, 0, 0, layer1_snr_table},
      {1, 1, 16, layer1_snr_table},
      {2, 0, 0, layer2_snr_table},
      {2, 1, 16, layer2_snr_table},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << "layer " << r.layer << " crc " << r.crc_state);
    const auto enc = new_encoder(r.layer, r.crc_state);
    EXPECT_EQ(enc->alloc.header_bits, 32);
    EXPECT_EQ(enc->alloc.crc_bits, r.crc_bits);
    // Both sides are pointers, so this checks which table is installed, not what it contains.
    EXPECT_EQ(enc->alloc.snr_table, r.snr);
    if (r.layer == 1) {
      EXPECT_EQ(enc->alloc.quant_a, layer1_quant_a);
      EXPECT_EQ(enc->alloc.quant_b, layer1_quant_b);
    }
  }
}

TEST(FilterbankSetup, SecondCallClearsHistoryButKeepsTables) {
  auto enc = new_encoder(2, 0);
  const auto loud = constant(128, 12345);
  const std::int16_t* cursor = loud.data();
  run_blocks(enc->fb, cursor, 0, 4);
  cursor = loud.data();
  run_blocks(enc->fb, cursor, 1, 4);
  // A mark that shows whether the tables are rebuilt.
  enc->fb.fb_cos[5] = 42.0;
  enc->settings.crc_state = 1;

  test::setup_filterbank(enc->fb);
  test::setup_alloc(enc->alloc, enc->settings);
  EXPECT_EQ(enc->fb.fb_cos[5], 42.0);
  EXPECT_EQ(enc->alloc.crc_bits, 16);
  for (int ch = 0; ch < 2; ++ch) {
    ASSERT_EQ(enc->fb.fb_history_start[ch], 0) << ch;
    for (int n = 0; n < fb_history_length; ++n) {
      ASSERT_EQ(enc->fb.fb_history[ch][n], 0) << ch << " " << n;
    }
  }
}

TEST(FilterbankBlock, ZeroInputGivesZeros) {
  auto enc = new_encoder(2, 0);
  const auto zeros = constant(32 * 20, 0);
  const std::int16_t* cursor = zeros.data();
  const auto out = run_blocks(enc->fb, cursor, 0, 20);
  for (int blk = 0; blk < 20; ++blk) {
    for (int sb = 0; sb < 32; ++sb) {
      ASSERT_EQ(out[blk][sb], 0.0) << blk << " " << sb;
    }
  }
}

TEST(FilterbankBlock, ConstantInputAfterFullHistory) {
  struct Row {
    std::int16_t value;
    double subband0;
    double others;  // bound on the leak into subbands 1 .. 31
  };
  for (const Row r : {Row{16384, 0.500016075, 3e-6}, Row{32767, 1.000001631, 6e-6}}) {
    SCOPED_TRACE(r.value);
    auto enc = new_encoder(2, 0);
    const auto pcm = constant(32 * 20, r.value);
    const std::int16_t* cursor = pcm.data();
    const auto out = run_blocks(enc->fb, cursor, 0, 20);
    // Blocks before 15 see zeros of the pre-history.
    for (int blk = 15; blk < 20; ++blk) {
      SCOPED_TRACE(blk);
      EXPECT_NEAR(out[blk][0], r.subband0, 5e-10);
      for (int sb = 1; sb < 32; ++sb) {
        EXPECT_LT(std::fabs(out[blk][sb]), r.others) << sb;
      }
    }
  }
}

TEST(FilterbankBlock, FirstBlockAfterSetupSeesZeroHistory) {
  auto enc = new_encoder(2, 0);
  const auto pcm = constant(32 * 4, 16384);
  const std::int16_t* cursor = pcm.data();
  const auto out = run_blocks(enc->fb, cursor, 0, 4);
  EXPECT_NEAR(out[0][0], -0.000051584, 5e-10);
  EXPECT_NEAR(out[0][1], -0.000009516, 5e-10);
}

TEST(FilterbankBlock, NewestSampleWaitsOneBlock) {
  auto enc = new_encoder(2, 0);
  std::vector<std::int16_t> pcm(32 * 20, 0);
  pcm[31] = 30000;  // the last, newest sample of the first block
  const std::int16_t* cursor = pcm.data();
  const auto out = run_blocks(enc->fb, cursor, 0, 20);
  for (int blk = 0; blk < 20; ++blk) {
    SCOPED_TRACE(blk);
    double energy = 0.0;
    for (double v : out[blk]) {
      energy += v * v;
    }
    if (blk == 0 || blk >= 16) {
      // Weighted by C[0] = 0 when newest; gone from the 512-sample history
      // after 16 more blocks.
      EXPECT_EQ(energy, 0.0);
    } else {
      EXPECT_GT(energy, 0.0);
    }
  }
}

TEST(FilterbankBlock, ReadPositionAdvancesBy32PerBlock) {
  auto enc = new_encoder(2, 0);
  std::vector<std::int16_t> pcm(32 * 4);
  for (std::size_t i = 0; i < pcm.size(); ++i) {
    pcm[i] = static_cast<std::int16_t>(i * 97);
  }
  const std::int16_t* cursor = pcm.data();
  run_blocks(enc->fb, cursor, 1, 4);
  EXPECT_EQ(cursor, pcm.data() + 32 * 4);
  // The window holds the 128 samples in order, newest last.
  const double* const window[2] = {enc->fb.fb_history[0] + enc->fb.fb_history_start[0],
                                   enc->fb.fb_history[1] + enc->fb.fb_history_start[1]};
  for (int i = 0; i < 128; ++i) {
    EXPECT_EQ(window[1][384 + i], pcm[static_cast<std::size_t>(i)]) << i;
  }
  for (int i = 0; i < 384; ++i) {
    EXPECT_EQ(window[1][i], 0) << i;
  }
  for (int i = 0; i < 512; ++i) {
    EXPECT_EQ(window[0][i], 0) << i;
  }
}

TEST(FilterbankBlock, ChannelsAreIndependent) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> dist(-32768, 32767);
  std::vector<std::int16_t> left(32 * 40), right(32 * 40);  // ten runs of four blocks
  for (std::size_t i = 0; i < left.size(); ++i) {
    left[i] = static_cast<std::int16_t>(dist(rng));
    right[i] = static_cast<std::int16_t>(dist(rng));
  }
  auto alone = new_encoder(2, 0);
  auto both = new_encoder(2, 0);
  const std::int16_t* a = left.data();
  const std::int16_t* b0 = left.data();
  const std::int16_t* b1 = right.data();
  for (int run = 0; run < 10; ++run) {
    const auto solo = run_blocks(alone->fb, a, 0, 4);
    // Channel 1 both before and after channel 0.
    std::unique_ptr<double[][32]> with_other;
    if (run % 2 == 0) {
      run_blocks(both->fb, b1, 1, 4);
      with_other = run_blocks(both->fb, b0, 0, 4);
    } else {
      with_other = run_blocks(both->fb, b0, 0, 4);
      run_blocks(both->fb, b1, 1, 4);
    }
    for (int blk = 0; blk < 4; ++blk) {
      for (int sb = 0; sb < 32; ++sb) {
        ASSERT_EQ(std::bit_cast<std::uint64_t>(solo[blk][sb]),
                  std::bit_cast<std::uint64_t>(with_other[blk][sb]))
            << run << " " << blk << " " << sb;
      }
    }
  }
}

// Signals that exercise the whole range of the 16-bit input.
std::vector<std::int16_t> reference_signal(int kind, std::size_t n, std::uint32_t seed) {
  std::vector<std::int16_t> pcm(n);
  // The generator sequence is fixed by the seed, but the standard leaves the mapping done by
  // uniform_int_distribution to the library, so the samples can differ between standard libraries.
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> dist(-32768, 32767);
  for (std::size_t i = 0; i < n; ++i) {
    switch (kind) {
      case 0:  // white noise over the full range
        pcm[i] = static_cast<std::int16_t>(dist(rng));
        break;
      case 1:  // full-scale square, period 7 samples
        // Three samples high and four low in each period, so the signal also has a constant part.
        pcm[i] = static_cast<std::int16_t>((i % 7) < 3 ? 32767 : -32768);
        break;
      default:  // rail to rail each sample: all energy at the top of the band
        pcm[i] = static_cast<std::int16_t>(i % 2 == 0 ? 32767 : -32768);
        break;
    }
  }
  return pcm;
}

TEST(FilterbankBlock, MatchesDirectMatrixing) {
  constexpr int block_count = 300;  // well past the 16-block history, both channels
  for (int kind = 0; kind < 3; ++kind) {
    const std::uint32_t seed = 1000u + static_cast<std::uint32_t>(kind);
    SCOPED_TRACE(::testing::Message() << "signal " << kind << " seed " << seed);
    const auto pcm0 = reference_signal(kind, 32 * block_count, seed);
    const auto pcm1 = reference_signal(0, 32 * block_count, seed + 77u);
    auto enc = new_encoder(2, 0);
    test::matrix_filterbank ref0, ref1;
    test::matrix_filterbank_reset(ref0);
    test::matrix_filterbank_reset(ref1);
    const std::int16_t* c0 = pcm0.data();
    const std::int16_t* c1 = pcm1.data();
    double worst = 0.0;
    for (int run = 0; run < block_count / 4; ++run) {
      const std::int16_t* s0 = c0;
      const std::int16_t* s1 = c1;
      const auto fast0 = run_blocks(enc->fb, c0, 0, 4);
      const auto fast1 = run_blocks(enc->fb, c1, 1, 4);
      for (int blk = 0; blk < 4; ++blk) {
        double slow0[32], slow1[32];
        test::matrix_filterbank_block(ref0, s0 + 32 * blk, slow0);
        test::matrix_filterbank_block(ref1, s1 + 32 * blk, slow1);
        for (int sb = 0; sb < 32; ++sb) {
          worst = std::max(worst, std::fabs(fast0[blk][sb] - slow0[sb]));
          worst = std::max(worst, std::fabs(fast1[blk][sb] - slow1[sb]));
        }
      }
    }
    EXPECT_LE(worst, 1e-14);
  }
}

}  // namespace
}  // namespace mpaenc
