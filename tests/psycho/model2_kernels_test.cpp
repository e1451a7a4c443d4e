// SPDX-License-Identifier: BSD-2-Clause
// Every kernel set of model 2 bit for bit against the scalar kernels: the
// per-line step over seeded spectra and ages with zero magnitudes mixed in,
// the butterflies of every block width, the spreading, whole transforms and
// whole analyses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "psycho/m2_kernels.h"
#include "psycho/m2_tables.h"
#include "psycho/model2.h"
#include "psycho/model2_state.h"
#include "support/hartley_transform.h"
#include "support/kernel_sets.h"

namespace mpaenc {
namespace {

// Each set listed here becomes one parameter of the suite, so every test below runs once per set.
std::vector<const m2_kernel_set*> kernel_sets() { return test::stage_sets(&kernel_record::model2); }

// Comparing bytes is stricter than ==: 0.0 and -0.0 count as different, while NaNs with equal bits
// count as equal. n counts doubles, not bytes.
bool same_bits(const double* a, const double* b, std::size_t n) {
  return std::memcmp(a, b, n * sizeof(double)) == 0;
}

// Values over many magnitudes with exact zeros, so that both branches of
// every zero test are taken.
double draw(std::mt19937& gen, double zero_share) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // The draw lies in [0, 1), so a share of 0.0 never returns early and a share of 1.0 returns zero
  // every time.
  if (unit(gen) < zero_share) return 0.0;
  // The exponent runs from -4 up to 8, giving magnitudes from 1e-4 to just under 1e8.
  const double magnitude = std::pow(10.0, unit(gen) * 12.0 - 4.0);
  return unit(gen) < 0.5 ? -magnitude : magnitude;
}

// Input of one per-line step: the transform output x and two ages of 513 lines each, with the age
// as first index. It holds nothing but doubles, so there is no padding and the whole struct can be
// compared with memcmp.
struct line_case {
  double x[1024];
  double mag[2][513];
  double hi[2][513];
  double lo[2][513];
};

void fill(line_case& lc, std::uint32_t seed, double zero_share) {
  std::mt19937 gen(seed);
  for (double& v : lc.x) v = draw(gen, zero_share);
  for (std::int32_t age = 0; age < 2; ++age) {
    for (std::int32_t j = 0; j < 513; ++j) {
      // The stored magnitudes are made non-negative, while hi and lo keep their random signs.
      lc.mag[age][j] = std::fabs(draw(gen, zero_share));
      lc.hi[age][j] = draw(gen, zero_share);
      lc.lo[age][j] = draw(gen, zero_share);
    }
  }
}

// Lists the arrays of age 0 before those of age 1, as the aggregate is filled by position. The
// reference-to-array parameters make the compiler reject outputs of any length other than 513.
void run_lines(const m2_kernel_set& k, line_case& lc, double (&e)[513], double (&c)[513]) {
  const m2_line_ages ages = {lc.mag[0], lc.hi[0], lc.lo[0], lc.mag[1], lc.hi[1], lc.lo[1]};
  k.lines(lc.x, ages, e, c);
}

class Model2Kernels : public ::testing::TestWithParam<const m2_kernel_set*> {};

TEST_P(Model2Kernels, LinesMatchScalar) {
  for (const double zero_share : {0.0, 0.3, 0.9, 1.0}) {
    for (std::uint32_t seed = 1; seed <= 4; ++seed) {
      SCOPED_TRACE("zeros " + std::to_string(zero_share) + ", seed " + std::to_string(seed));
      auto want = std::make_unique<line_case>();
      fill(*want, seed, zero_share);
      // The copy is taken before either kernel runs, so both start from the same spectrum and
      // ages.
      auto got = std::make_unique<line_case>(*want);
      double e_want[513];
      double c_want[513];
      double e_got[513];
      double c_got[513];
      run_lines(m2_scalar_set, *want, e_want, c_want);
      run_lines(*GetParam(), *got, e_got, c_got);
      EXPECT_TRUE(same_bits(e_want, e_got, 513));
      EXPECT_TRUE(same_bits(c_want, c_got, 513));
      // The case itself is compared too, so anything a kernel stores into the input or the ages
      // must match the scalar result.
      EXPECT_EQ(std::memcmp(want.get(), got.get(), sizeof(line_case)), 0);
    }
  }
}

TEST_P(Model2Kernels, ButterfliesOfEveryWidthMatchScalar) {
  std::mt19937 gen(7);
  // h doubles from 1 to 128, so eight widths are tried, including those narrower than a vector
  // register.
  for (std::int32_t h = 1; h <= 128; h *= 2) {
    SCOPED_TRACE("h " + std::to_string(h));
    const std::int32_t q = 2 * h;
    // One buffer holds four tables of 128 values at offsets 0, 128, 256 and 384, long enough for
    // the largest h. The values are random rather than true sines and cosines, since only
    // agreement with the scalar kernel matters.
    std::vector<double> tw(4 * 128);
    for (double& v : tw) v = draw(gen, 0.0);
    std::vector<double> want(8 * q + 8);
    for (double& v : want) v = draw(gen, 0.1);
    std::vector<double> got = want;
    // An odd start moves the first element 24 bytes into the buffer, so a kernel can't count on
    // the alignment of the buffer's start.
    const std::int32_t i0 = 3;
    m2_twiddle_scalar(want.data(), i0, q, h, &tw[0], &tw[128], &tw[256], &tw[384]);
    GetParam()->twiddle(got.data(), i0, q, h, &tw[0], &tw[128], &tw[256], &tw[384]);
    // The whole buffer is compared, not just the elements the butterflies work on, so a stray
    // store inside it shows up as well.
    EXPECT_TRUE(same_bits(want.data(), got.data(), want.size()));
  }
}

TEST_P(Model2Kernels, TransformsOfEverySizeMatchScalar) {
  // Doubling from 4 to 1024 covers both even and odd powers of two. Each size gets a fresh state,
  // as hartley_setup prepares it for one n.
  for (std::int32_t n = 4; n <= 1024; n *= 2) {
    SCOPED_TRACE("n " + std::to_string(n));
    auto st = std::make_unique<model2_state>();
    hartley_setup(*st, n);
    std::mt19937 gen(static_cast<std::uint32_t>(n));
    std::vector<double> want(static_cast<std::size_t>(n));
    for (double& v : want) v = draw(gen, 0.05);
    std::vector<double> got = want;
    test::hartley_transform(*st, m2_scalar_set, want.data(), n);
    test::hartley_transform(*st, *GetParam(), got.data(), n);
    EXPECT_TRUE(same_bits(want.data(), got.data(), want.size()));
  }
}

TEST_P(Model2Kernels, SpreadingMatchesScalar) {
  for (const std::int32_t rate : {32000, 44100, 48000}) {
    auto st = std::make_unique<model2_state>();
    hartley_setup(*st, 1024);
    test::setup_model2(*st, rate, 2);
    for (const double zero_share : {0.0, 0.5, 1.0}) {
      SCOPED_TRACE("rate " + std::to_string(rate) + ", zeros " + std::to_string(zero_share));
      std::mt19937 gen(static_cast<std::uint32_t>(rate));
      double eb[63];
      double cw[63];
      for (std::int32_t p = 0; p < 63; ++p) {
        eb[p] = std::fabs(draw(gen, zero_share)) * 1e6;
        // cw is derived from eb, so a partition without energy has a zero cw too, whatever the
        // second draw gives.
        cw[p] = eb[p] * std::fabs(draw(gen, zero_share));
      }
      // The outputs have 64 slots for 63 partitions. The last slot starts uninitialised, so the
      // comparisons below stop at 63.
      double ecb_want[64];
      double ct_want[64];
      double ecb_got[64];
      double ct_got[64];
      m2_spread_scalar(*st, eb, cw, ecb_want, ct_want);
      GetParam()->spread(*st, eb, cw, ecb_got, ct_got);
      EXPECT_TRUE(same_bits(ecb_want, ecb_got, 63));
      EXPECT_TRUE(same_bits(ct_want, ct_got, 63));
    }
  }
}

TEST_P(Model2Kernels, WindowingMatchesScalar) {
  auto st = std::make_unique<model2_state>();
  hartley_setup(*st, 1024);
  test::setup_model2(*st, 44100, 2);
  std::mt19937 gen(11);
  std::uniform_int_distribution<std::int32_t> sample(-32768, 32767);
  std::vector<std::int16_t> history(1024);
  for (std::int16_t& v : history) v = static_cast<std::int16_t>(sample(gen));
  // The random samples may miss the ends of the 16-bit range, so both extremes, a zero and a -1 in
  // the last place are set by hand.
  history[0] = -32768;
  history[1] = 32767;
  history[2] = 0;
  history[1023] = -1;
  double want[1024];
  double got[1024];
  m2_window_scalar(st->m2_window, history.data(), want);
  GetParam()->window(st->m2_window, history.data(), got);
  EXPECT_TRUE(same_bits(want, got, 1024));

  // The transform of the windowed input, also on full-scale and silent
  // stretches (the edge butterflies' values among them).
  for (std::int32_t i = 0; i < 1024; i += 128) history[i] = i % 256 == 0 ? -32768 : 32767;
  for (std::int32_t i = 600; i < 700; ++i) history[i] = 0;
  m2_transform_scalar(*st, st->m2_window, history.data(), want);
  GetParam()->transform(*st, st->m2_window, history.data(), got);
  EXPECT_TRUE(same_bits(want, got, 1024));
}

// Partition sums, partition levels, line thresholds and subband quotients
// with exact zeros, repeated values
// and values on both sides of the clamps and of each other.
TEST_P(Model2Kernels, LineStepsMatchScalar) {
  for (const std::int32_t rate : {32000, 44100, 48000}) {
    auto st = std::make_unique<model2_state>();
    hartley_setup(*st, 1024);
    test::setup_model2(*st, rate, 1);
    for (const double zero_share : {0.0, 0.3, 1.0}) {
      SCOPED_TRACE("rate " + std::to_string(rate) + ", zeros " + std::to_string(zero_share));
      std::mt19937 gen(static_cast<std::uint32_t>(rate) + 3);
      std::uniform_real_distribution<double> unit(0.0, 1.0);
      double e[513];
      double c[513];
      double thr[513];
      double prev[513];
      for (std::int32_t j = 0; j < 513; ++j) {
        e[j] = std::fabs(draw(gen, zero_share));
        c[j] = unit(gen) < zero_share ? 0.0 : unit(gen);
        // About a tenth of the thresholds are 1e14, far above anything draw returns, so small and
        // huge values meet within one subband.
        thr[j] = unit(gen) < 0.1 ? 1e14 : std::fabs(draw(gen, zero_share));
        prev[j] = unit(gen) < 0.1 ? thr[j] : std::fabs(draw(gen, zero_share)) * 1e3;
      }
      double eb_want[63];
      double cw_want[63];
      double eb_got[63];
      double cw_got[63];
      m2_part_sums_scalar(*st, e, c, eb_want, cw_want);
      GetParam()->part_sums(*st, e, c, eb_got, cw_got);
      EXPECT_TRUE(same_bits(eb_want, eb_got, 63));
      EXPECT_TRUE(same_bits(cw_want, cw_got, 63));

      // Unpredictabilities on both sides of both clamps and exactly at them.
      double ecb[64];
      double ct[64];
      for (std::int32_t p = 0; p < 64; ++p) {
        ecb[p] = std::fabs(draw(gen, zero_share)) * 1e6;
        // Multiples of 7, including 0, aim at the lower clamp and the remaining multiples of 11 at
        // the upper one. The others spread over 0 to 0.7, which reaches past both clamps.
        const double u = p % 7 == 0 ? 0.05 : (p % 11 == 0 ? 0.5 : unit(gen) * 0.7);
        ct[p] = ecb[p] * u;
      }
      double nb_want[63];
      double nb_got[63];
      // These lists are filled only up to the returned count, so only that many entries are
      // compared.
      std::int32_t open_want[63] = {};
      std::int32_t open_got[63] = {};
      double t_want[63] = {};
      double t_got[63] = {};
      const std::int32_t count_want = m2_levels_scalar(*st, ecb, ct, nb_want, open_want, t_want);
      const std::int32_t count_got = GetParam()->levels(*st, ecb, ct, nb_got, open_got, t_got);
      EXPECT_TRUE(same_bits(nb_want, nb_got, 63));
      // This has to stop the test on failure, because the count bounds the loop and the comparison
      // that follow.
      ASSERT_EQ(count_want, count_got);
      for (std::int32_t k = 0; k < count_want; ++k) {
        EXPECT_EQ(open_want[k], open_got[k]);
      }
      EXPECT_TRUE(same_bits(t_want, t_got, static_cast<std::size_t>(count_want)));

      double nb[63];
      for (double& v : nb) v = std::fabs(draw(gen, zero_share)) * 1e3;
      // Partition 5 gets exactly the threshold in quiet of its first line, so the choice of the
      // larger one also meets a tie.
      nb[5] = m2_quiet[st->m2_rate_index][st->m2_part_start[5]];
      const double* const quiet = m2_quiet[st->m2_rate_index];
      for (const bool layer1 : {false, true}) {
        double prev_want[513];
        double prev_got[513];
        // The thresholds step updates the previous thresholds in place. Each kernel and each layer
        // setting therefore needs its own fresh copy, and the updated arrays are compared as well.
        std::memcpy(prev_want, prev, sizeof prev);
        std::memcpy(prev_got, prev, sizeof prev);
        double thr_want[513];
        double thr_got[513];
        m2_thresholds_scalar(*st, nb, quiet, prev_want, thr_want, layer1);
        GetParam()->thresholds(*st, nb, quiet, prev_got, thr_got, layer1);
        EXPECT_TRUE(same_bits(thr_want, thr_got, 513)) << "layer1 " << layer1;
        EXPECT_TRUE(same_bits(prev_want, prev_got, 513)) << "layer1 " << layer1;
      }

      double q_want[32];
      double q_got[32];
      // The inputs are the random e and thr from above rather than results of the earlier steps,
      // so a mismatch there can't spread to this check.
      m2_subbands_scalar(e, thr, q_want);
      GetParam()->subbands(e, thr, q_got);
      EXPECT_TRUE(same_bits(q_want, q_got, 32));
    }
  }
}

TEST_P(Model2Kernels, AnalysesMatchScalar) {
  for (const std::int32_t layer : {1, 2}) {
    for (const std::int32_t rate : {32000, 44100, 48000}) {
      SCOPED_TRACE("layer " + std::to_string(layer) + ", rate " + std::to_string(rate));
      auto want = std::make_unique<model2_state>();
      hartley_setup(*want, 1024);
      test::setup_model2(*want, rate, layer);
      auto got = std::make_unique<model2_state>(*want);
      // The kernel pointers are set after the copy, since copying the state would carry the
      // pointer along. Apart from them the two states start out equal.
      want->m2_kernels = &m2_scalar_set;
      got->m2_kernels = GetParam();
      std::mt19937 gen(static_cast<std::uint32_t>(rate + layer));
      std::normal_distribution<double> noise(0.0, 2000.0);
      const std::size_t span = layer == 1 ? 448 : 1152;
      std::vector<std::int16_t> pcm(span);
      // Both states live through all six frames, so a difference left in the stored spectra or
      // thresholds can still surface in a later frame.
      for (std::int32_t frame = 0; frame < 6; ++frame) {
        // Silence first, then a tone with noise, then full-scale values.
        for (std::size_t t = 0; t < span; ++t) {
          const double v = frame < 2 ? 0.0
                           : frame < 5
                               ? 9000.0 * std::sin(0.07 * static_cast<double>(t)) + noise(gen)
                               : (t % 3 == 0 ? 32767.0 : -32768.0);
          // Noise on top of the 9000 tone can leave the 16-bit range, and converting an
          // out-of-range double to an integer is undefined, so the clamp must come before the
          // cast.
          pcm[t] = static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0));
        }
        // Both channels get the same samples but have their own history, so the state of channel 1
        // is exercised as well.
        for (std::int32_t ch = 0; ch < 2; ++ch) {
          double r_want[32];
          double r_got[32];
          model2_analyse(*want, pcm.data(), want->m2_history[ch], ch, layer, r_want);
          model2_analyse(*got, pcm.data(), got->m2_history[ch], ch, layer, r_got);
          EXPECT_TRUE(same_bits(r_want, r_got, 32)) << "frame " << frame << " ch " << ch;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sets, Model2Kernels, ::testing::ValuesIn(kernel_sets()),
                         [](const ::testing::TestParamInfo<const m2_kernel_set*>& param) {
                           // The name becomes part of the test name, so it must be unique among
                           // the sets and hold only letters, digits and underscores.
                           return std::string(param.param->name);
                         });

}  // namespace
}  // namespace mpaenc
