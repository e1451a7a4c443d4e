// SPDX-License-Identifier: BSD-2-Clause
// Every exact_math kernel set against the C library, bit for bit: seeded
// random inputs over the psychoacoustic models' ranges and over all doubles,
// edge values, and inputs whose exact results lie near a rounding midpoint
// (where the library itself rounds the wrong way, or where a set's own
// decision between its value and a library call is closest).
#include "common/exact_math.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "support/kernel_sets.h"

namespace {

using namespace mpaenc;

enum class fn { exp, log, log10 };

std::uint64_t bits_of(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

double from_bits(std::uint64_t b) {
  double v;
  std::memcpy(&v, &b, sizeof v);
  return v;
}

double library(fn f, double v) {
  switch (f) {
    case fn::exp:
      return std::exp(v);
    case fn::log:
      return std::log(v);
    case fn::log10:
      return std::log10(v);
  }
  return 0.0;
}

// The sets the instances of this processor take, the scalar first, then the
// AVX2 set that decides by error bounds (which the AVX2 family falls back
// to when the library fails the check of its faster set) if not among them.
std::vector<const exact_math_kernels*> every_math_set() {
  std::vector<const exact_math_kernels*> sets = test::stage_sets(&kernel_record::math);
#if MPAENC_EXACT_MATH_AVX2
  if (kernel_set_runs(kernel_set::avx2) &&
      std::find(sets.begin(), sets.end(), &exact_math_avx2_set) == sets.end()) {
    sets.insert(sets.end() - 1, &exact_math_avx2_set);
  }
#endif
  return sets;
}

math_batch_fn kernel(const exact_math_kernels& k, fn f) {
  switch (f) {
    case fn::exp:
      return k.exp_n;
    case fn::log:
      return k.log_n;
    case fn::log10:
      return k.log10_n;
  }
  return nullptr;
}

const char* name(fn f) {
  switch (f) {
    case fn::exp:
      return "exp";
    case fn::log:
      return "log";
    case fn::log10:
      return "log10";
  }
  return "";
}

// Runs every set on x (odd length, so the sets' last partial step runs too)
// and counts results that differ from the library in any bit.
void expect_library_values(fn f, const std::vector<double>& x, const char* what) {
  std::vector<double> want(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) want[i] = library(f, x[i]);
  const std::vector<const exact_math_kernels*> sets_all = every_math_set();
  const exact_math_kernels* const* sets = sets_all.data();
  const auto count = static_cast<std::int32_t>(sets_all.size());
  std::vector<double> got(x.size());
  for (std::int32_t s = 0; s < count; ++s) {
    kernel(*sets[s], f)(x.data(), got.data(), static_cast<std::int32_t>(x.size()));
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (bits_of(got[i]) != bits_of(want[i])) {
        if (wrong < 5) {
          ADD_FAILURE() << sets[s]->name << " " << name(f) << "(" << std::hexfloat << x[i]
                        << ") = " << got[i] << ", library " << want[i] << " (" << what << ")";
        }
        ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0u) << sets[s]->name << " " << name(f) << " " << what;
  }
}

struct random_case {
  fn f;
  const char* what;
  // Draws one input.
  double (*draw)(std::mt19937_64& rng);
};

double uniform(std::mt19937_64& rng, double lo, double hi) {
  return std::uniform_real_distribution<double>(lo, hi)(rng);
}

// Any bit pattern: negative, subnormal, infinite and NaN inputs included.
double any_double(std::mt19937_64& rng) { return from_bits(rng()); }

// Positive normal numbers, uniform over the exponents.
double positive_normal(std::mt19937_64& rng) {
  return from_bits(0x0010000000000000ull + rng() % (0x7ff0000000000000ull - 0x0010000000000000ull));
}

const random_case random_cases[] = {
    // Levels in dB times ln(10)/10.
    {fn::exp, "levels", [](std::mt19937_64& r) { return 0.230258509299 * uniform(r, -200, 140); }},
    {fn::exp, "domain", [](std::mt19937_64& r) { return uniform(r, -520, 520); }},
    {fn::exp, "small",
     [](std::mt19937_64& r) { return std::ldexp(uniform(r, -1, 1), -static_cast<int>(r() % 64)); }},
    {fn::exp, "any", any_double},
    {fn::log, "values", [](std::mt19937_64& r) { return std::pow(10.0, uniform(r, -3, 20)); }},
    {fn::log, "normal", positive_normal},
    {fn::log, "near one",
     [](std::mt19937_64& r) {
       return 1.0 + std::ldexp(uniform(r, -1, 1), -static_cast<int>(r() % 54));
     }},
    {fn::log, "any", any_double},
    {fn::log10, "power sums",
     [](std::mt19937_64& r) { return std::pow(10.0, uniform(r, -20, 16)); }},
    {fn::log10, "normal", positive_normal},
    {fn::log10, "near powers of two",
     [](std::mt19937_64& r) {
       const double m = 1.0 + std::ldexp(uniform(r, -1, 1), -static_cast<int>(r() % 54));
       return std::ldexp(m, static_cast<int>(r() % 200) - 100);
     }},
    {fn::log10, "any", any_double},
};

TEST(ExactMath, EverySetGivesTheLibraryValuesOnRandomInputs) {
  std::mt19937_64 rng(20261222);
  std::vector<double> x(2000001);
  for (const random_case& c : random_cases) {
    for (double& v : x) v = c.draw(rng);
    expect_library_values(c.f, x, c.what);
  }
}

TEST(ExactMath, EverySetGivesTheLibraryValuesOnEdgeInputs) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double min_normal = std::numeric_limits<double>::min();
  const double max = std::numeric_limits<double>::max();
  const double tiny = std::numeric_limits<double>::denorm_min();
  std::vector<double> common = {0.0,
                                -0.0,
                                inf,
                                -inf,
                                nan,
                                -nan,
                                tiny,
                                -tiny,
                                min_normal,
                                std::nextafter(min_normal, 0.0),
                                max,
                                -max,
                                1.0,
                                -1.0,
                                2.0,
                                0.5,
                                10.0,
                                0.1,
                                std::nextafter(1.0, 0.0),
                                std::nextafter(1.0, 2.0),
                                1e-300,
                                1e300};
  // exp: the ends of the reduced domain and of the finite results, tiny
  // arguments, the points where k ln2/128 changes.
  std::vector<double> e = common;
  for (double v : {511.0, 512.0, 513.0, 708.0, 709.78, 709.79, 710.0, 745.0, 745.2, 746.0, 0x1p-54,
                   0x1p-53, 0x1p-30, 0x1p-8, 0.0027, 0.00271, 0.0054152, 1e-17}) {
    e.push_back(v);
    e.push_back(-v);
    e.push_back(std::nextafter(v, 0.0));
    e.push_back(-std::nextafter(v, inf));
  }
  for (int k = -700; k <= 700; ++k) {
    const double v = k * 0x1.62e42fefa39efp-8;
    e.push_back(v);
    e.push_back(std::nextafter(v, inf));
    e.push_back(std::nextafter(v, -inf));
  }
  // log and log10: powers of two and ten, the neighbours of 1 and of the
  // table's interval ends near 1, subnormals.
  std::vector<double> l = common;
  for (int k = -1074; k <= 1023; ++k) {
    const double v = std::ldexp(1.0, k);
    l.push_back(v);
    l.push_back(std::nextafter(v, inf));
    l.push_back(std::nextafter(v, 0.0));
  }
  for (int k = -300; k <= 300; ++k) l.push_back(std::pow(10.0, k));
  for (std::uint64_t d = 0; d < 64; ++d) {
    l.push_back(from_bits(bits_of(1.0) + d));
    l.push_back(from_bits(bits_of(1.0) - d));
  }
  for (double v : {1.0 - 0x1p-9, 1.0 + 0x1p-8, 0x1.69p-1, 0x1.69p0, 1.5, 1.25, 0.75, 0.7071}) {
    l.push_back(v);
    l.push_back(std::nextafter(v, 0.0));
    l.push_back(std::nextafter(v, inf));
  }
  expect_library_values(fn::exp, e, "edges");
  expect_library_values(fn::log, l, "edges");
  expect_library_values(fn::log10, l, "edges");
}

// Found by a search with the AVX2 set's own hi + lo: the first half of each
// row's list are values whose |lo| lies within 0.0005 ulp of the set's
// accepting bound, the second half values the library rounds away from the
// nearest double.
TEST(ExactMath, EverySetGivesTheLibraryValuesNearRoundingMidpoints) {
  const std::vector<double> e = {
      -0x1.29ec2c64440f6p+4, -0x1.ecd6d34c4ac27p+4, -0x1.527cae8f38466p+3, -0x1.92076bca34616p+4,
      -0x1.5144b5c31f88p+5,  -0x1.43560a836aaaap+2, -0x1.2b6440c9a1c43p+4, 0x1.136a6ad0eb45ap+5,
      -0x1.79b0041d12625p+4, -0x1.4efb59f72ceadp+5, 0x1.0fc50d2a2cc21p+4,  -0x1.0e265db921064p+4,
      0x1.622043b5086b7p+3,  -0x1.378d534805e81p+5, -0x1.d5a06807dfe7cp+3, 0x1.18f6f9f0769a6p+3,
      -0x1.35c8ce907b489p+4, 0x1.bf877b2ba7736p+3,  0x1.147fef13513a5p+2,  0x1.d5647f25c67d1p+4,
      0x1.4c4a7b19c583fp+3,  -0x1.8e9d6ed8062fcp+3, 0x1.3109a1895206cp+4,  -0x1.f3414ec842d0dp+4};
  const std::vector<double> l = {
      0x1.5158af55eb04ap-56, 0x1.66cdd600a012p+17, 0x1.bb5d81330d71ap-42, 0x1.0ffdeea9d616fp-14,
      0x1.30161d945bbc2p-9, 0x1.619c4a7b68116p+23, 0x1.7de1b933dee95p-6, 0x1.8b1eb8cbcbe46p+9,
      0x1.ac5b1b7d4414fp+1, 0x1.93109fb4dd8b9p+31, 0x1.47a42e01fbbb5p-20, 0x1.0c8609bd2c42fp-51,
      0x1.164f4c0f936d8p+0, 0x1.a9d6a8b85cd3bp-1, 0x1.7f0c244f35aa3p-20, 0x1.c1eb1594790d5p-1,
      0x1.09d6ab6d8c19ap+2, 0x1.422104d7b765p+46, 0x1.87ff5b3ac375ap+0, 0x1.1942ba8dcb52bp+34,
      0x1.ddf8b542eeed5p+9, 0x1.4e0bfce267054p-1, 0x1.5fb137a726272p-1, 0x1.bd4eb0554b18ep-1,
      // Near 1.
      0x1.3356390b9ba3cp+0, 0x1.2fef4d89ed07dp+0, 0x1.ffffe97670cf3p-1, 0x1.cb3bcf938ad74p-1,
      0x1.0ad49c5eb10fep+0, 0x1.000008023a9ffp+0, 0x1.fffffffc485d9p-1, 0x1.00000000c4864p+0,
      0x1.ffffffcb4d485p-1, 0x1.0000000002e76p+0, 0x1.000b233a09f58p+0, 0x1.0000000036a8ep+0,
      0x1.ffffe5d3b885ap-1, 0x1.61741bee12d04p+0, 0x1.fffffff164c81p-1, 0x1.00000012bf092p+0,
      0x1.0f43906584118p+0, 0x1.a772cf3998ad8p-1, 0x1.cd80d625085b6p-1, 0x1.23cc9722959d9p+0,
      0x1.2192424b72388p+0, 0x1.033093123bae4p+0, 0x1.da9c1a79d130ep-1, 0x1.1e4030973e5eep+0};
  expect_library_values(fn::exp, e, "near midpoints");
  expect_library_values(fn::log, l, "near midpoints");
  // The same search made again with the set's present hi + lo (exp with a
  // shorter exact split, log with 8-bit invc): |lo| within 0.0005 ulp of
  // the accepting bound.
  const std::vector<double> e_now = {
      -0x1.f671a189713e7p+4, 0x1.daaea34fd3242p+4,  0x1.27610599e5cfdp+4,  0x1.520308c0f8509p+3,
      -0x1.0855b7b5b3087p+4, -0x1.c1d1018320849p+4, -0x1.3827f88c5ef11p+3, 0x1.28e42ae2451fp+1,
      -0x1.3569d8ff3e36cp+4, 0x1.ad35203deee7ep+3,  -0x1.07d990c512b12p+5, 0x1.e3fb31841d0fep+4};
  const std::vector<double> l_now = {
      0x1.0001ffc61cb2fp+0, 0x1.fed9bc3de96a7p-1,  0x1.003d7a066b7c1p+0,  0x1.fb80c0f87c836p-1,
      0x1.d5c64c7ecccfep-1, 0x1.d3ee669d02d0ap+38, 0x1.0032ed5ba2ca5p-49, 0x1.097dc0a03b0afp+0,
      0x1.04c0e5557754p+0,  0x1.ffd03cd290426p-1,  0x1.0005c5a5b3205p+0,  0x1.11a78c85d6704p-57};
  expect_library_values(fn::exp, e_now, "near the present bound");
  expect_library_values(fn::log, l_now, "near the present bound");
  // log10 decides on the log of x scaled into [0.5, 2): the same values at
  // other exponents.
  std::vector<double> l10;
  std::vector<double> all_l = l;
  all_l.insert(all_l.end(), l_now.begin(), l_now.end());
  for (double v : all_l) {
    for (int k : {-60, -1, 0, 1, 33}) l10.push_back(std::ldexp(v, k));
  }
  expect_library_values(fn::log10, l10, "near midpoints");
}

// Every length from 0 to 20 and around a chunk of 64, in place and into
// another array: only the first n outputs are written, and a last step that
// overlaps the steps before it (in place too) gives the same values.
TEST(ExactMath, EverySetHandlesShortAndInPlaceArrays) {
  const std::vector<const exact_math_kernels*> sets_all = every_math_set();
  const exact_math_kernels* const* sets = sets_all.data();
  const auto count = static_cast<std::int32_t>(sets_all.size());
  constexpr std::int32_t size = 140;
  std::mt19937_64 rng(20261224);
  double in[size];
  for (double& v : in) v = uniform(rng, -45.0, 45.0);
  in[1] = 1e5;
  in[5] = 0.0;
  in[6] = 1e-9;
  std::vector<std::int32_t> lengths;
  for (std::int32_t n = 0; n <= 20; ++n) lengths.push_back(n);
  for (std::int32_t n = 60; n <= 76; ++n) lengths.push_back(n);
  lengths.push_back(131);
  for (std::int32_t s = 0; s < count; ++s) {
    for (fn f : {fn::exp, fn::log, fn::log10}) {
      for (const std::int32_t n : lengths) {
        double out[size + 1];
        double same[size];
        for (double& v : out) v = 42.0;
        std::memcpy(same, in, sizeof same);
        kernel(*sets[s], f)(in, out, n);
        kernel(*sets[s], f)(same, same, n);
        for (std::int32_t i = 0; i < size; ++i) {
          const double want = i < n ? library(f, in[i]) : 42.0;
          EXPECT_EQ(bits_of(out[i]), bits_of(want))
              << sets[s]->name << " " << name(f) << " n=" << n << " i=" << i;
          EXPECT_EQ(bits_of(same[i]), bits_of(i < n ? want : in[i]))
              << sets[s]->name << " " << name(f) << " in place n=" << n << " i=" << i;
        }
        EXPECT_EQ(out[size], 42.0);
      }
    }
  }
}

// db_chains of every set against the chains formed value by value with the
// library: seeded lane sets of every size up to past one batch of 64 lanes,
// counts from 1 to past 100 in non-increasing order, powers of levels over
// the models' range and edge values (zero, tiny, huge, equal neighbours).
TEST(ExactMath, EverySetGivesTheLibraryDbChainsAndPairs) {
  const std::vector<const exact_math_kernels*> sets_all = every_math_set();
  const exact_math_kernels* const* sets = sets_all.data();
  const auto count = static_cast<std::int32_t>(sets_all.size());
  std::mt19937_64 rng(20261223);
  const double edges[] = {0.0, 1e-300, 1e-20, 1.0, 1e10, 1e300};
  for (std::int32_t n = 1; n <= 70; ++n) {
    for (std::int32_t round = 0; round < 3; ++round) {
      std::vector<std::int32_t> counts(static_cast<std::size_t>(n));
      for (std::int32_t& c : counts) c = 1 + static_cast<std::int32_t>(rng() % 110);
      std::sort(counts.begin(), counts.end(), std::greater<>());
      std::vector<std::vector<double>> powers(static_cast<std::size_t>(n));
      std::vector<const double*> p(static_cast<std::size_t>(n));
      for (std::size_t i = 0; i < powers.size(); ++i) {
        for (std::int32_t t = 0; t < counts[i]; ++t) {
          const std::uint64_t pick = rng() % 16;
          powers[i].push_back(pick == 0 ? edges[rng() % std::size(edges)]
                              : pick == 1 && t > 0
                                  ? powers[i].back()
                                  : std::exp(0.230258509299 * uniform(rng, -120, 110)));
        }
        p[i] = powers[i].data();
      }
      const double factor = round == 2 ? 0.1 : 0.230258509299;
      const double start = round == 1 ? uniform(rng, -50, 50) : -200.0;
      std::vector<double> want_sum(static_cast<std::size_t>(n));
      std::vector<double> want_power(static_cast<std::size_t>(n));
      for (std::size_t i = 0; i < powers.size(); ++i) {
        double s = start;
        for (const double v : powers[i]) s = 10.0 * std::log10(std::exp(factor * s) + v);
        want_sum[i] = s;
        want_power[i] = std::exp(factor * s);
      }
      for (std::int32_t k = 0; k < count; ++k) {
        std::vector<double> sum(static_cast<std::size_t>(n) + 1, 42.0);
        std::vector<double> power(static_cast<std::size_t>(n) + 1, 42.0);
        sets[k]->db_chains(p.data(), counts.data(), n, factor, start, sum.data(), power.data());
        for (std::size_t i = 0; i < want_sum.size(); ++i) {
          ASSERT_EQ(bits_of(sum[i]), bits_of(want_sum[i]))
              << sets[k]->name << " n=" << n << " lane " << i << " count " << counts[i];
          ASSERT_EQ(bits_of(power[i]), bits_of(want_power[i]))
              << sets[k]->name << " n=" << n << " lane " << i;
        }
        EXPECT_EQ(sum[want_sum.size()], 42.0) << sets[k]->name;
        EXPECT_EQ(power[want_sum.size()], 42.0) << sets[k]->name;
        // The first two chains (or the first and an empty one) side by side,
        // in either order.
        const std::int32_t second = n > 1 ? counts[1] : 0;
        for (const bool swapped : {false, true}) {
          const double* pp[2] = {p[0], n > 1 ? p[1] : p[0]};
          std::int32_t pc[2] = {counts[0], second};
          double ws[2] = {want_sum[0], n > 1 ? want_sum[1] : start};
          double wp[2] = {want_power[0], n > 1 ? want_power[1] : std::exp(factor * start)};
          if (swapped) {
            std::swap(pp[0], pp[1]);
            std::swap(pc[0], pc[1]);
            std::swap(ws[0], ws[1]);
            std::swap(wp[0], wp[1]);
          }
          double ps[2];
          double pw[2];
          sets[k]->db_pair(pp, pc, factor, start, ps, pw);
          for (std::size_t c = 0; c < 2; ++c) {
            ASSERT_EQ(bits_of(ps[c]), bits_of(ws[c])) << sets[k]->name << " pair n=" << n;
            ASSERT_EQ(bits_of(pw[c]), bits_of(wp[c])) << sets[k]->name << " pair n=" << n;
          }
        }
      }
    }
  }
}

// db_pair's steps one by one: many one-step chains from random starts (each
// step an exp, a log10 and an exp), half of them summing to near a power of
// two, where log10 takes the library's path near 1.
TEST(ExactMath, EverySetGivesTheLibraryPairSteps) {
  const std::vector<const exact_math_kernels*> sets = every_math_set();
  std::mt19937_64 rng(20261231);
  const double factor = 0.230258509299;
  for (std::int32_t i = 0; i < 100000; ++i) {
    const double start[2] = {uniform(rng, -200, 150), uniform(rng, -200, 150)};
    double p[2];
    for (std::size_t c = 0; c < 2; ++c) {
      const double held = std::exp(factor * start[c]);
      p[c] = i % 2 == 0 ? std::exp(factor * uniform(rng, -120, 150))
                        : std::ldexp(1.0 + uniform(rng, -0.07, 0.07),
                                     std::ilogb(held) + static_cast<int>(rng() % 3)) -
                              held;
      if (!(p[c] >= 0.0)) p[c] = 0.0;
    }
    const double* pp[2] = {&p[0], &p[1]};
    const std::int32_t counts[2] = {1, 1};
    for (const exact_math_kernels* set : sets) {
      for (std::size_t c = 0; c < 2; ++c) {
        const std::int32_t one[2] = {counts[c], 0};
        const double* pc[2] = {pp[c], pp[c]};
        double sum[2];
        double power[2];
        set->db_pair(pc, one, factor, start[c], sum, power);
        const double want = 10.0 * std::log10(std::exp(factor * start[c]) + p[c]);
        ASSERT_EQ(bits_of(sum[0]), bits_of(want))
            << set->name << std::hexfloat << " start " << start[c] << " p " << p[c];
        ASSERT_EQ(bits_of(power[0]), bits_of(std::exp(factor * want))) << set->name;
      }
    }
  }
}

// levels_n against the library call by call: random values over model 1's
// energies (many below the floor) and any bits, edge values, every length
// from 0 to 9 (nothing written past n) and levels written over x.
TEST(ExactMath, EverySetGivesTheLibraryLevelsAndPowers) {
  const level_params p = {1e-20, 10.0, 90.309, 0.230258509299};
  const auto want = [&p](double x, double& level, double& power) {
    const double v = x < p.floor ? p.floor : x;
    level = p.scale * std::log10(v) + p.offset;
    power = std::exp(p.factor * level);
  };
  std::mt19937_64 rng(20261223);
  std::vector<double> energies(200001);
  for (double& v : energies) v = std::pow(10.0, uniform(rng, -24, 16));
  std::vector<double> any(20001);
  for (double& v : any) v = any_double(rng);
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> edges = {0.0,
                                     -0.0,
                                     1e-20,
                                     std::nextafter(1e-20, 0.0),
                                     std::nextafter(1e-20, 1.0),
                                     std::numeric_limits<double>::denorm_min(),
                                     std::numeric_limits<double>::min(),
                                     std::numeric_limits<double>::max(),
                                     inf,
                                     -inf,
                                     std::numeric_limits<double>::quiet_NaN(),
                                     -1.0,
                                     1.0,
                                     1e-300};
  const std::vector<const exact_math_kernels*> sets_all = every_math_set();
  const exact_math_kernels* const* sets = sets_all.data();
  const auto count = static_cast<std::int32_t>(sets_all.size());
  for (std::int32_t s = 0; s < count; ++s) {
    for (const std::vector<double>* x : {&std::as_const(energies), &std::as_const(any), &edges}) {
      const auto size = static_cast<std::int32_t>(x->size());
      for (const std::int32_t n : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, size}) {
        std::vector<double> level(n + 1, 42.0);
        std::vector<double> power(n + 1, 42.0);
        std::vector<double> same(x->begin(), x->begin() + std::min(n + 1, size));
        std::vector<double> same_power(n + 1, 42.0);
        sets[s]->levels_n(x->data(), p, level.data(), power.data(), n);
        sets[s]->levels_n(same.data(), p, same.data(), same_power.data(), n);
        std::size_t wrong = 0;
        for (std::int32_t i = 0; i < n; ++i) {
          double l;
          double w;
          want((*x)[i], l, w);
          if (bits_of(level[i]) != bits_of(l) || bits_of(power[i]) != bits_of(w) ||
              bits_of(same[i]) != bits_of(l) || bits_of(same_power[i]) != bits_of(w)) {
            if (wrong < 5) {
              ADD_FAILURE() << sets[s]->name << " levels(" << std::hexfloat << (*x)[i]
                            << ") = " << level[i] << ", " << power[i] << ", library " << l << ", "
                            << w;
            }
            ++wrong;
          }
        }
        EXPECT_EQ(wrong, 0u) << sets[s]->name << " n=" << n;
        EXPECT_EQ(level[n], 42.0) << sets[s]->name << " n=" << n;
        EXPECT_EQ(power[n], 42.0) << sets[s]->name << " n=" << n;
        EXPECT_EQ(same_power[n], 42.0) << sets[s]->name << " n=" << n;
        if (n < size) {
          EXPECT_EQ(bits_of(same[n]), bits_of((*x)[n])) << sets[s]->name << " n=" << n;
        }
      }
    }
  }
}

TEST(ExactMath, ReferenceComesFirstAndBestIsTheFastestSet) {
  const std::vector<const exact_math_kernels*> sets_all = every_math_set();
  const exact_math_kernels* const* sets = sets_all.data();
  const auto count = static_cast<std::int32_t>(sets_all.size());
  ASSERT_GE(count, 1);
  EXPECT_EQ(sets[0], &exact_math_scalar_set);
  // The last set is the AVX-512 family's where that family runs; best passes
  // it over where the processor lowers its clock for it (engine/kernels.cpp).
#if defined(__x86_64__)
  const bool passed_over =
      kernel_set_runs(kernel_set::avx512) && !__builtin_cpu_supports("avx512vpopcntdq");
#else
  const bool passed_over = false;
#endif
  EXPECT_EQ(test::chosen_kernels().math,
            passed_over ? kernels_of(kernel_set::avx2).math : sets[count - 1]);
#if MPAENC_EXACT_MATH_AVX2
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
    // The GNU C library's FMA build passes the check of the set that repeats
    // its operations; its other builds (MPAENC_TEST_LIBM_BUILD, set where a
    // tunable makes the library's dispatch pick one: tests/psycho/extra.cmake)
    // fail it, and the AVX2 and AVX-512 families then take the set of error
    // bounds.
    const bool wide = kernel_set_runs(kernel_set::avx512);
    const char* other = std::getenv("MPAENC_TEST_LIBM_BUILD");
    if (other == nullptr) {
      EXPECT_TRUE(exact_math_avx2_libm_holds());
      EXPECT_EQ(count, wide ? 4 : 3);
      EXPECT_EQ(sets[count - 1], wide ? &exact_math_avx512_libm_set : &exact_math_avx2_libm_set);
      if (wide) {
        EXPECT_TRUE(exact_math_avx512_libm_holds());
      }
    } else {
      EXPECT_FALSE(exact_math_avx2_libm_holds()) << other;
      EXPECT_EQ(count, 2);
      EXPECT_EQ(sets[count - 1], &exact_math_avx2_set);
      if (wide) {
        EXPECT_FALSE(exact_math_avx512_libm_holds()) << other;
      }
    }
  }
#endif
}

}  // namespace
