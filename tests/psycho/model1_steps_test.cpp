// SPDX-License-Identifier: BSD-2-Clause
// Model 1's batched steps against their plain form (model1_reference.cpp),
// bit for bit, on prepared spectra of every table and with every exp/log10
// kernel set.
#include "psycho/model1_steps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <random>

#include "common/exact_math.h"
#include "model1_reference.h"
#include "model1_spectra.h"
#include "psycho/model1.h"
#include "psycho/model1_state.h"
#include "psycho/model1_threshold.h"
#include "support/kernel_sets.h"

namespace mpaenc {
namespace {

using test::all_tables;
using test::make_spectrum;
using test::shape;
using test::table_id;
using test::target_table;

// Runs model 1's steps on states prepared alike, the plain form on one and the batched form on the
// other, and compares them after a step, so that the first step to differ is the one that fails.
// One test goes from spectra to global thresholds, one drives the tonal step alone on levels
// written into the records, and one puts two analyses through the shared steps. Steps read what
// earlier ones left in the state, so their order is fixed. Doubles are compared by their bytes:
// 0.0 and -0.0 differ, while a NaN equals one with the same bits.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Seeded marks of bands as landed in at the last analysis: none, all, or
// some at random.
void mark_landed(model1_state& st, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::bernoulli_distribution coin(0.5);
  for (auto& row : st.m1_landed) {
    // The remainder of seed by 3 picks the pattern: 12 clears the marks, 1 sets them, and 101
    // (remainder 2) tosses a coin for each.
    for (bool& b : row) b = seed % 3 == 0 ? false : seed % 3 == 1 ? true : coin(rng);
  }
}

// Covers the full record array, not just the layout's lines, so a stray write past them shows too.
// An ASSERT here returns from this helper only; the calling test goes on.
void expect_same_lines(const model1_state& a, const model1_state& b) {
  for (std::int32_t k = 0; k < model1_line_count; ++k) {
    const line_record& x = a.line_records[k];
    const line_record& y = b.line_records[k];
    ASSERT_TRUE(same_bits(x.level, y.level)) << "line " << k << ": " << x.level << " " << y.level;
    ASSERT_EQ(x.kind, y.kind) << "line " << k;
    ASSERT_EQ(x.link, y.link) << "line " << k;
  }
  ASSERT_EQ(a.tonal_list, b.tonal_list);
  ASSERT_EQ(a.noise_list, b.noise_list);
}

TEST(Model1Steps, BatchedStepsMatchThePlainForm) {
  const std::vector<const exact_math_kernels*> math_all = test::stage_sets(&kernel_record::math);
  const exact_math_kernels* const* math = math_all.data();
  const auto sets = static_cast<std::int32_t>(math_all.size());
  const shape shapes[] = {shape::random, shape::zigzag, shape::peaks, shape::boundaries,
                          shape::same_line};
  std::int32_t cases = 0;
  for (std::int32_t m = 0; m < sets; ++m) {
    for (const table_id& id : all_tables) {
      const model1_layout& lay = id.layer == 1 ? model1_layer1_layout : model1_layer2_layout;
      for (const shape sh : shapes) {
        // The seed also picks the other settings: odd seeds use channel 1, multiples of 3 lower
        // the threshold, and the remainder by 3 sets the landed marks.
        for (std::uint32_t seed = 1; seed <= 12; ++seed) {
          SCOPED_TRACE(testing::Message()
                       << math[m]->name << " layer " << id.layer << " rate " << id.sri << " shape "
                       << static_cast<int>(sh) << " seed " << seed);
          auto ref = std::make_unique<model1_state>();
          auto st = std::make_unique<model1_state>();
          // install passes on its own entries array, so each state gets a table of its own,
          // declared out here to live as long as the steps that may read it.
          target_table ref_table;
          target_table st_table;
          for (model1_state* s : {ref.get(), st.get()}) {
            test::setup_model1(*s, id.layer, id.sri);
            // Built afresh for each state, so both draw the same target and the same spectrum. The
            // shape is added so that shapes differ under one seed: seed 2 with shape 2 gives 15838
            // + 2 = 15840.
            std::mt19937 rng(seed * 7919u + static_cast<std::uint32_t>(sh));
            if (sh == shape::same_line) {
              const std::int32_t target = std::uniform_int_distribution<std::int32_t>(0, 300)(rng);
              (s == ref.get() ? ref_table : st_table).install(*s, target);
            }
            make_spectrum(*s, lay, sh, rng);
            // Seed 12: silence below the level floor.
            if (seed == 12) {
              for (double& e : s->m1_energy) e = 0.0;
            }
          }
          // Only the batched state is given the kernel set under test; the plain form's state
          // keeps what set-up gave it.
          st->m1_math = math[m];
          const std::int32_t ch = static_cast<std::int32_t>(seed % 2);
          test::reference_line_levels(*ref, lay, ch);
          model1_line_levels(*st, lay, ch);
          expect_same_lines(*ref, *st);
          for (std::int32_t k = 0; k < lay.lines; ++k) {
            ASSERT_TRUE(same_bits(ref->m1_line_power[k], st->m1_line_power[k])) << k;
            ASSERT_TRUE(same_bits(ref->m1_power_level[k], st->m1_power_level[k])) << k;
          }
          // Only the row of the analysed channel is compared, as the level step was called for
          // that channel alone.
          for (std::int32_t s = 0; s < 32; ++s) {
            ASSERT_TRUE(same_bits(ref->subband_level[ch][s], st->subband_level[ch][s])) << s;
          }
          test::reference_tonal_components(*ref, lay);
          model1_tonal_components(*st, lay);
          expect_same_lines(*ref, *st);
          test::reference_noise_components(*ref);
          // Which bands the last analysis landed components in only steers
          // the order of work: any pattern gives the same values.
          mark_landed(*st, seed);
          model1_noise_components(*st);
          expect_same_lines(*ref, *st);
          // Both states go through the same decimation. Their lines were just found equal, so the
          // two threshold steps start from like lists.
          model1_decimate(*ref);
          model1_decimate(*st);
          const bool lowered = seed % 3 == 0;
          test::reference_global_threshold(*ref, lowered);
          model1_global_threshold(*st, lowered);
          // Starts at 1 because entry 0 is the zero entry at the head of a table, not a stored
          // row.
          for (std::int32_t e = 1; e < ref->table_size; ++e) {
            ASSERT_TRUE(same_bits(ref->global_threshold[e], st->global_threshold[e]))
                << "entry " << e << ": " << ref->global_threshold[e] << " "
                << st->global_threshold[e];
          }
          ++cases;
        }
      }
    }
  }
  // Each kernel set accounts for 6 tables × 5 shapes × 12 seeds = 360 cases. A new table, shape or
  // seed range must change these factors as well.
  EXPECT_EQ(cases, sets * 6 * 5 * 12);
}

// The tonal step against its plain form on levels set directly: ties, peaks
// packed closer and farther than their runs across the run boundaries, lines
// at -200 dB, edge values, stored powers or none, and records that start with
// any kind and link (lines the step does not reach keep them).
TEST(Model1Steps, TonalWalkMatchesThePlainForm) {
  for (const model1_layout* lay : {&model1_layer1_layout, &model1_layer2_layout}) {
    auto ref = std::make_unique<model1_state>();
    auto st = std::make_unique<model1_state>();
    // The states are set up once per layout and reused for 1500 seeds, so each round has to
    // rewrite whatever the tonal step reads or leaves behind.
    test::setup_model1(*ref, lay == &model1_layer1_layout ? 1 : 2, 1);
    test::setup_model1(*st, lay == &model1_layer1_layout ? 1 : 2, 1);
    for (std::uint32_t seed = 1; seed <= 1500; ++seed) {
      SCOPED_TRACE(testing::Message() << "lines " << lay->lines << " seed " << seed);
      std::mt19937 rng(seed);
      const auto pick = [&](std::int32_t lo, std::int32_t hi) {
        return std::uniform_int_distribution<std::int32_t>(lo, hi)(rng);
      };
      // Mode 0 keeps whole-number levels from 0 to 3, so ties are common. The others use a floor
      // of 0 to 20 with peaks on top, at most 8 lines apart in mode 1 and at most 26 in modes 2
      // and 3.
      const std::int32_t mode = static_cast<std::int32_t>(seed % 4);
      double level[model1_line_count];
      for (double& x : level) x = static_cast<double>(pick(0, mode == 0 ? 3 : 20));
      if (mode != 0) {
        // Peaks at random spacing; mode 3 starts them near a run boundary.
        std::int32_t k =
            mode == 3 ? std::array{60, 124, 250, 494}[pick(0, 3)] + pick(-8, 2) : pick(2, 6);
        // The step is at least 2, so the loop ends and two placed peaks are never neighbours. A
        // height of 15 to 20 can still drown in the floor, which gives peaks that fail.
        while (k < model1_line_count) {
          level[k] = static_cast<double>(pick(15, 60));
          k += pick(2, mode == 1 ? 8 : 26);
        }
      }
      for (std::int32_t e = pick(0, 6); e > 0; --e) {
        constexpr double edge[] = {-200.0, -200.0, std::numeric_limits<double>::infinity(),
                                   -std::numeric_limits<double>::infinity(),
                                   std::numeric_limits<double>::quiet_NaN()};
        // The first two edge values are both -200, so most seeds put in nothing else. Only
        // multiples of 50 reach the infinities and the NaN, which is 30 of the 1500 seeds per
        // layout.
        level[pick(0, model1_line_count - 1)] = edge[pick(0, seed % 50 == 0 ? 4 : 1)];
      }
      // Multiples of 3 leave both power arrays at zero, so the step is also tried without stored
      // values.
      const bool stored = seed % 3 != 0;
      for (model1_state* s : {ref.get(), st.get()}) {
        // A second generator, restarted for each state, gives both the same starting kinds and
        // links without disturbing the draws for the levels.
        std::mt19937 pre(seed * 31u);
        for (std::int32_t k = 0; k < model1_line_count; ++k) {
          line_record& r = s->line_records[k];
          r.level = level[k];
          r.kind = std::array{line_unmarked, line_non_tonal, line_tonal}[pre() % 3];
          // The cast comes before the subtraction because the generator's type is unsigned: a
          // remainder of 0 must become -150, not wrap round. Links run from -150 to 549.
          r.link = static_cast<std::int32_t>(pre() % 700) - 150;
          s->m1_power_level[k] = stored ? level[k] : 0.0;
          // Keeps the power in step with the level: level 0 gives 1 and level 20 gives about 100.
          s->m1_line_power[k] = stored ? std::exp(0.230258509299 * level[k]) : 0.0;
        }
        // A leftover list value, alike in both states, so a batched step that forgets to set it is
        // caught when the plain form does.
        s->tonal_list = 7;
      }
      test::reference_tonal_components(*ref, *lay);
      model1_tonal_components(*st, *lay);
      expect_same_lines(*ref, *st);
    }
  }
}

// Two analyses' non-tonal steps run side by side (the lines of the first
// held in m1_held) give what each gives alone; so do their global thresholds
// with shared batches, against the plain form.
TEST(Model1Steps, NoiseOfTwoAnalysesMatchesEachAlone) {
  const std::vector<const exact_math_kernels*> math_all = test::stage_sets(&kernel_record::math);
  const exact_math_kernels* const* math = math_all.data();
  const auto sets = static_cast<std::int32_t>(math_all.size());
  const shape shapes[] = {shape::random, shape::zigzag, shape::peaks, shape::boundaries,
                          shape::same_line};
  for (std::int32_t m = 0; m < sets; ++m) {
    for (const table_id& id : all_tables) {
      const model1_layout& lay = id.layer == 1 ? model1_layer1_layout : model1_layer2_layout;
      for (std::uint32_t seed = 1; seed <= 10; ++seed) {
        const shape first_shape = shapes[seed % 5];
        // Halving the seed makes the pairs vary: seed 3 pairs boundaries with zigzag, seed 4
        // same_line with peaks, and seed 9 same_line with itself.
        const shape second_shape = shapes[(seed / 2) % 5];
        SCOPED_TRACE(testing::Message()
                     << math[m]->name << " layer " << id.layer << " rate " << id.sri << " shapes "
                     << static_cast<int>(first_shape) << " " << static_cast<int>(second_shape)
                     << " seed " << seed);
        std::unique_ptr<model1_state> alone[2] = {std::make_unique<model1_state>(),
                                                  std::make_unique<model1_state>()};
        auto both = std::make_unique<model1_state>();
        target_table tables[3];
        std::mt19937 pick(seed);
        const std::int32_t target = std::uniform_int_distribution<std::int32_t>(0, 300)(pick);
        // The combined state has one table for both analyses, so if either shape needs the target
        // table, all three states get it. That happens at seeds 4, 8 and 9.
        const bool custom = first_shape == shape::same_line || second_shape == shape::same_line;
        model1_state* states[3] = {alone[0].get(), alone[1].get(), both.get()};
        for (std::int32_t i = 0; i < 3; ++i) {
          test::setup_model1(*states[i], id.layer, id.sri);
          if (custom) tables[i].install(*states[i], target);
          states[i]->m1_math = math[m];
        }
        for (std::int32_t a = 0; a < 2; ++a) {
          std::mt19937 rng(seed * 104729u + static_cast<std::uint32_t>(a));
          make_spectrum(*alone[a], lay, a == 0 ? first_shape : second_shape, rng);
          // The batched steps prepare both analyses here; the plain form comes in only from the
          // non-tonal step on.
          model1_line_levels(*alone[a], lay, a);
          model1_tonal_components(*alone[a], lay);
        }
        // The first analysis goes into the held lines and the second into the state proper. The
        // copies must be taken before the reference steps below change the originals.
        m1_held_lines& held = both->m1_held;
        std::copy(std::begin(alone[0]->line_records), std::end(alone[0]->line_records),
                  std::begin(held.line_records));
        std::copy(std::begin(alone[0]->m1_line_power), std::end(alone[0]->m1_line_power),
                  std::begin(held.line_power));
        std::copy(std::begin(alone[0]->m1_power_level), std::end(alone[0]->m1_power_level),
                  std::begin(held.power_level));
        held.tonal_list = alone[0]->tonal_list;
        std::copy(std::begin(alone[1]->line_records), std::end(alone[1]->line_records),
                  std::begin(both->line_records));
        std::copy(std::begin(alone[1]->m1_line_power), std::end(alone[1]->m1_line_power),
                  std::begin(both->m1_line_power));
        std::copy(std::begin(alone[1]->m1_power_level), std::end(alone[1]->m1_power_level),
                  std::begin(both->m1_power_level));
        both->tonal_list = alone[1]->tonal_list;

        test::reference_noise_components(*alone[0]);
        test::reference_noise_components(*alone[1]);
        mark_landed(*both, seed + 100);
        model1_noise_components_both(*both);
        expect_same_lines(*alone[1], *both);
        // The held lines are not a model1_state, so the first analysis is compared field by field
        // instead of through expect_same_lines.
        ASSERT_EQ(alone[0]->noise_list, held.noise_list);
        for (std::int32_t k = 0; k < model1_line_count; ++k) {
          const line_record& x = alone[0]->line_records[k];
          const line_record& y = held.line_records[k];
          ASSERT_TRUE(same_bits(x.level, y.level)) << "line " << k;
          ASSERT_EQ(x.kind, y.kind) << "line " << k;
          ASSERT_EQ(x.link, y.link) << "line " << k;
        }

        const bool lowered = seed % 2 == 0;
        // Indexed by table entry; 134 is the size of the largest table, Layer II at 32 kHz.
        double g[2][134];
        m1_threshold_job jobs[2];
        for (std::int32_t a = 0; a < 2; ++a) {
          model1_decimate(*alone[a]);
          test::reference_global_threshold(*alone[a], lowered);
          // Filled after decimation, so the job gets the thinned lists. The batched result goes to
          // g, leaving the plain form's thresholds in the state to compare with.
          jobs[a] = {alone[a]->line_records, alone[a]->tonal_list, alone[a]->noise_list, g[a]};
        }
        model1_thresholds(*both, lowered, jobs, 2);
        for (std::int32_t a = 0; a < 2; ++a) {
          for (std::int32_t e = 1; e < both->table_size; ++e) {
            ASSERT_TRUE(same_bits(alone[a]->global_threshold[e], g[a][e]))
                << "analysis " << a << " entry " << e;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace mpaenc
