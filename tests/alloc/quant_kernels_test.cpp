// SPDX-License-Identifier: BSD-2-Clause
// Every quantiser kernel set bit for bit against the scalar one, on seeded
// columns of every Layer I index and Layer II class, with samples at and
// around the code boundaries and the edge values (signed zeros, +-1, the
// largest and smallest magnitudes, infinities, NaN).
#include "alloc/quant_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "alloc/alloc_tables.h"
#include "alloc/allocation.h"
#include "common/tables.h"
#include "support/alloc_reference.h"
#include "support/kernel_sets.h"

namespace mpaenc {
namespace {

// Runs each kernel set and the scalar kernels over the same columns and requires identical output,
// compared as whole blocks of memory. The two parameterised tests build samples and columns from a
// fixed seed, fill both outputs with one pattern, run the scalar kernel into want, turn the
// columns' destinations to got and run the set under test. A separate test ties the scalar kernels
// to single-sample reference quantisers, since agreement among kernels alone would not show that
// the codes are right.
std::vector<const quant_kernel_set*> kernel_sets() {
  return test::stage_sets(&kernel_record::quantisers);
}

// Both outputs hold this value before a run, so a kernel that writes outside its column or leaves
// a sample out differs from the scalar result.
constexpr std::uint32_t untouched = 0xDEADBEEFu;

struct frame_parts {
  part_samples samples[4];
  part_codes want[4];
  part_codes got[4];
};

// Samples of part p: a mix of random values in and slightly beyond -1 .. 1
// scaled by scale, and fixed edge values.
void fill_samples(part_samples& s, std::mt19937& gen, double scale) {
  const double inf = std::numeric_limits<double>::infinity();
  const double edges[] = {0.0,
                          -0.0,
                          1.0,
                          -1.0,
                          std::nextafter(1.0, 0.0),
                          std::nextafter(-1.0, 0.0),
                          std::nextafter(1.0, 2.0),
                          std::nextafter(-1.0, -2.0),
                          inf,
                          -inf,
                          std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::max(),
                          -std::numeric_limits<double>::max(),
                          std::numeric_limits<double>::denorm_min(),
                          -std::numeric_limits<double>::denorm_min(),
                          1e-300};
  std::uniform_real_distribution<double> unit(-1.05, 1.05);
  for (auto& row : s) {
    for (double& x : row) {
      // One sample in eight is an edge value and is not scaled; the rest are random.
      const std::uint32_t pick = gen() % 8;
      x = pick == 0 ? edges[gen() % std::size(edges)] : unit(gen) * scale;
    }
  }
}

// Replaces some samples of column sb by values whose quantiser product lands
// on an integer k from lo to hi, and by their neighbours, from
// x = (k / scale - b) / a (with reciprocal 1).
void put_boundaries(part_samples& s, std::int32_t sb, std::mt19937& gen, double a, double b,
                    double scale, std::int32_t lo, std::int32_t hi) {
  for (std::int32_t blk = 0; blk < blocks; blk += 3) {
    const std::int32_t k =
        lo + static_cast<std::int32_t>(gen() % static_cast<std::uint32_t>(hi - lo + 1));
    // Solves (a * x + b) * scale = k for x. With a = b = 1 and scale = 1.5, k = 3 gives x = 1 and
    // k = 0 gives x = -1. Rounding can leave the product just off k, and the neighbours on both
    // sides cover the step from one code to the next.
    const double x = (static_cast<double>(k) / scale - b) / a;
    const int way = static_cast<int>(gen() % 3);
    s[blk][sb] = way == 0 ? x : std::nextafter(x, way == 1 ? 2.0 : -2.0);
  }
}

class QuantKernels : public ::testing::TestWithParam<const quant_kernel_set*> {};

TEST_P(QuantKernels, Layer1ColumnsMatchScalar) {
  std::mt19937 gen(41);
  auto f = std::make_unique<frame_parts>();
  for (std::int32_t round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    for (std::int32_t p = 0; p < 4; ++p) {
      fill_samples(f->samples[p], gen, round % 2 == 0 ? 1.0 : scalefactor_table[gen() % 63]);
    }
    std::vector<layer1_column> columns;
    for (std::uint32_t n = 1; n <= 14; ++n) {
      for (std::int32_t rep = 0; rep < 2; ++rep) {
        // Two columns may fall on the same part and subband. The later one's codes then have to
        // stand, so a kernel that handles columns together must still keep their order.
        const std::int32_t p = static_cast<std::int32_t>(gen() % 4);
        const std::int32_t sb = static_cast<std::int32_t>(gen() % 32);
        const double a = layer1_quant_a[n - 1];
        const double b = layer1_quant_b[n - 1];
        double reciprocal = 1.0;
        if (rep == 0) {
          // The boundary formula assumes a reciprocal of 1, so only the other repetition varies
          // it. k spans -2^n to 2^n, for n = 3 from -8 to 8.
          const std::int32_t top = 1 << n;
          put_boundaries(f->samples[p], sb, gen, a, b, static_cast<double>(top), -top, top);
        } else {
          reciprocal = 1.0 / scalefactor_table[gen() % 63];
        }
        columns.push_back({&f->samples[p], &f->want[p], reciprocal, a, b, sb, n});
      }
    }
    for (std::int32_t p = 0; p < 4; ++p) {
      for (std::int32_t blk = 0; blk < blocks; ++blk) {
        for (std::int32_t sb = 0; sb < subbands; ++sb) {
          f->want[p][blk][sb] = untouched;
          f->got[p][blk][sb] = untouched;
        }
      }
    }
    layer1_columns_scalar(columns.data(), static_cast<std::int32_t>(columns.size()));
    // The pointer difference recovers the part number: a destination of &want[2] becomes &got[2].
    // This has to wait until the scalar kernel has written to want.
    for (layer1_column& c : columns) c.dst = &f->got[c.dst - f->want];
    GetParam()->layer1_columns(columns.data(), static_cast<std::int32_t>(columns.size()));
    ASSERT_EQ(std::memcmp(f->want, f->got, sizeof f->want), 0);
  }
}

TEST_P(QuantKernels, Layer2ColumnsMatchScalar) {
  // Every class with its steps, from the allocation tables.
  std::vector<std::uint32_t> class_steps(17, 0);
  // Collects the steps of each class from the tables. Entry 0 and entries without steps are passed
  // over, so a class that no table uses stays 0 and fails the ASSERT_NE below.
  for (const layer2_alloc_table& t : layer2_alloc_tables) {
    for (const auto& row : t) {
      for (std::uint32_t i = 1; i < 16; ++i) {
        if (row[i].steps != 0) class_steps[row[i].quant_class] = row[i].steps;
      }
    }
  }
  std::mt19937 gen(42);
  auto f = std::make_unique<frame_parts>();
  for (std::int32_t round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    for (std::int32_t p = 0; p < 4; ++p) {
      fill_samples(f->samples[p], gen, round % 2 == 0 ? 1.0 : scalefactor_table[gen() % 63]);
    }
    std::vector<layer2_column> columns;
    for (std::uint32_t q = 0; q < 17; ++q) {
      ASSERT_NE(class_steps[q], 0u) << q;
      for (std::int32_t rep = 0; rep < 2; ++rep) {
        const std::int32_t p = static_cast<std::int32_t>(gen() % 4);
        const std::int32_t sb = static_cast<std::int32_t>(gen() % 32);
        double reciprocal = 1.0;
        // k runs up to steps itself, one past the largest code: for 15 steps from 0 to 15,
        // although the codes end at 14.
        if (rep == 0) {
          // (x + 1) * half = k: the sample x = k / half - 1 and its neighbours.
          put_boundaries(f->samples[p], sb, gen, 1.0, 1.0, half_steps[q], 0,
                         static_cast<std::int32_t>(class_steps[q]));
        } else {
          reciprocal = 1.0 / scalefactor_table[gen() % 63];
        }
        columns.push_back(
            {&f->samples[p], &f->want[p], reciprocal, half_steps[q], sb, class_steps[q]});
      }
    }
    for (std::int32_t p = 0; p < 4; ++p) {
      for (std::int32_t blk = 0; blk < blocks; ++blk) {
        for (std::int32_t sb = 0; sb < subbands; ++sb) {
          f->want[p][blk][sb] = untouched;
          f->got[p][blk][sb] = untouched;
        }
      }
    }
    layer2_columns_scalar(columns.data(), static_cast<std::int32_t>(columns.size()));
    for (layer2_column& c : columns) c.dst = &f->got[c.dst - f->want];
    GetParam()->layer2_columns(columns.data(), static_cast<std::int32_t>(columns.size()));
    ASSERT_EQ(std::memcmp(f->want, f->got, sizeof f->want), 0);
  }
}

// The scalar kernels give the single-sample quantisers' codes.
TEST(QuantKernelsScalar, ColumnsAreTheSampleQuantisers) {
  std::mt19937 gen(43);
  auto f = std::make_unique<frame_parts>();
  fill_samples(f->samples[0], gen, 1.0);
  // Index n works on subband n, so the fourteen columns do not overlap. The factor 0.75 shows that
  // the reciprocal is applied before the quantiser.
  for (std::uint32_t n = 1; n <= 14; ++n) {
    const layer1_column c{&f->samples[0],
                          &f->got[0],
                          0.75,
                          layer1_quant_a[n - 1],
                          layer1_quant_b[n - 1],
                          static_cast<std::int32_t>(n),
                          n};
    layer1_columns_scalar(&c, 1);
    for (std::int32_t blk = 0; blk < blocks; ++blk) {
      EXPECT_EQ(f->got[0][blk][n],
                test::layer1_sample_code(f->samples[0][blk][n] * 0.75, c.a, c.b, n));
    }
  }
  // One Layer II class is tried here, class 4 with its 15 steps, on a subband the loop above did
  // not use.
  const layer2_column c{&f->samples[0], &f->got[0], 0.75, half_steps[4], 20, 15};
  layer2_columns_scalar(&c, 1);
  for (std::int32_t blk = 0; blk < blocks; ++blk) {
    EXPECT_EQ(f->got[0][blk][20], test::layer2_sample_code(f->samples[0][blk][20] * 0.75, 4, 15));
  }
}

INSTANTIATE_TEST_SUITE_P(Sets, QuantKernels, ::testing::ValuesIn(kernel_sets()),
                         [](const ::testing::TestParamInfo<const quant_kernel_set*>& param) {
                           // The set's name becomes part of the test name, so GoogleTest needs it
                           // to be unique and made of letters, digits and underscores.
                           return std::string(param.param->name);
                         });

}  // namespace
}  // namespace mpaenc
