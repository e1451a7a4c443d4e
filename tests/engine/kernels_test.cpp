// SPDX-License-Identifier: BSD-2-Clause
// The instance's kernel record: the families' records, the set-up's choice,
// and force_kernel_set, which takes effect at the next mpegOutAudioInit and
// refuses what cannot run.
#include "engine/kernels.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "common/exact_math.h"
#include "engine/encoder.h"
#include "support/engine_signals.h"
#include "support/recording_host.h"
#include "support/recording_stream.h"

namespace mpaenc::test {
namespace {

// The expected choice is worked out apart from the code under test: the loop leaves in last the
// final family of kernel_families that runs here, so that array must list the families from
// slowest to fastest.
TEST(Kernels, BestIsTheFastestFamilyThatRuns) {
  EXPECT_TRUE(kernel_set_runs(kernel_set::best));
  EXPECT_TRUE(kernel_set_runs(kernel_set::scalar));
  kernel_set last = kernel_set::scalar;
  for (const kernel_set family : kernel_families) {
    // A family this processor cannot run is skipped before its record is asked for, so only
    // runnable families must have a complete record.
    if (!kernel_set_runs(family)) continue;
    last = family;
    const kernel_record& k = kernels_of(family);
    EXPECT_EQ(k.family, family);
    // The sets have unrelated types, so their addresses are compared as plain const void pointers
    // in one loop.
    for (const void* set :
         {static_cast<const void*>(k.filterbank), static_cast<const void*>(k.scalefactors),
          static_cast<const void*>(k.model1), static_cast<const void*>(k.model2),
          static_cast<const void*>(k.math), static_cast<const void*>(k.quantisers)}) {
      EXPECT_NE(set, nullptr) << kernel_set_name(family);
    }
  }
#if defined(__x86_64__)
  // The AVX-512 family only on the processors that keep their clock for it.
  if (last == kernel_set::avx512 && !__builtin_cpu_supports("avx512vpopcntdq")) {
    // Stepping down to avx2 needs no further check, because avx512 counts as running only where
    // avx2 does.
    last = kernel_set::avx2;
  }
#endif
  EXPECT_EQ(kernels_of(kernel_set::best).family, last);
#if defined(__x86_64__)
  EXPECT_TRUE(kernel_set_runs(kernel_set::sse2));
  EXPECT_EQ(kernel_set_runs(kernel_set::avx2), __builtin_cpu_supports("avx2") &&
                                                   __builtin_cpu_supports("fma") &&
                                                   __builtin_cpu_supports("popcnt"));
  // The build has a say too: where MPAENC_EXACT_MATH_AVX2 is 0, avx512 must be refused even on a
  // processor that has it.
  EXPECT_EQ(kernel_set_runs(kernel_set::avx512), MPAENC_EXACT_MATH_AVX2 &&
                                                     kernel_set_runs(kernel_set::avx2) &&
                                                     __builtin_cpu_supports("avx512f"));
#else
  EXPECT_FALSE(kernel_set_runs(kernel_set::sse2));
  EXPECT_FALSE(kernel_set_runs(kernel_set::avx2));
  EXPECT_FALSE(kernel_set_runs(kernel_set::avx512));
#endif
}

// The family installed by each Init: the processor's choice, a forced family
// from the Init after the call on, and the choice again after best.
TEST(Kernels, ForcedFamilyTakesEffectAtTheNextInit) {
  recording_host host;
  recording_stream rs(4096);
  const mpeg_a_settings s = stream_settings(2, 0, 11, 2, 0);
  mpeg_a_encoder* enc = mpegOutAudioNew(host.lookup(), &s, 0, 0, 48000);
  ASSERT_NE(enc, nullptr);
  // Read from the best record instead of being named, so the test holds on whatever processor runs
  // it.
  const kernel_set chosen = kernels_of(kernel_set::best).family;
  ASSERT_EQ(mpegOutAudioInit(enc, rs.stream()), 0);
  EXPECT_EQ(enc->kernels.family, chosen);

  ASSERT_TRUE(force_kernel_set(*enc, kernel_set::scalar));
  EXPECT_EQ(enc->kernels.family, chosen);  // the open stream keeps its sets
  ASSERT_EQ(mpegOutAudioDone(enc, 0), 0);
  ASSERT_EQ(mpegOutAudioInit(enc, rs.stream()), 0);
  EXPECT_EQ(enc->kernels.family, kernel_set::scalar);
  // The family field alone would not show a stage still holding its old set, so the pointer inside
  // each stage is compared as well.
  EXPECT_EQ(enc->m1.m1_kernels, kernels_of(kernel_set::scalar).model1);
  EXPECT_EQ(enc->m2.m2_kernels, kernels_of(kernel_set::scalar).model2);
  EXPECT_EQ(enc->fb.fb_kernels, kernels_of(kernel_set::scalar).filterbank);
  EXPECT_EQ(enc->alloc.quant_kernels, kernels_of(kernel_set::scalar).quantisers);

  // best is a request, not a family: the next Init resolves it, and the record then names the
  // concrete family again.
  ASSERT_TRUE(force_kernel_set(*enc, kernel_set::best));
  ASSERT_EQ(mpegOutAudioDone(enc, 0), 0);
  ASSERT_EQ(mpegOutAudioInit(enc, rs.stream()), 0);
  EXPECT_EQ(enc->kernels.family, chosen);
  ASSERT_EQ(mpegOutAudioDone(enc, 0), 0);
  mpegOutAudioFree(enc);
}

TEST(Kernels, RefusesWhatCannotRun) {
  // A value-initialised record is enough here, since forcing a family needs neither New nor a
  // bound stream.
  mpeg_a_encoder enc{};
  // Values that name no family must be refused and must leave the request at its initial best.
  for (const std::int32_t v : {-1, 5, 255}) {
    EXPECT_FALSE(force_kernel_set(enc, static_cast<kernel_set>(v))) << v;
    EXPECT_EQ(enc.kernel_request, kernel_set::best) << v;
  }
  for (const kernel_set family : kernel_families) {
    EXPECT_EQ(force_kernel_set(enc, family), kernel_set_runs(family));
    if (!kernel_set_runs(family)) {
      // A refused call must not store its family. With SSE2 but no AVX2, for example, asking for
      // avx2 returns false and kernel_request holds something else.
      EXPECT_NE(enc.kernel_request, family);
    }
  }
}

}  // namespace
}  // namespace mpaenc::test
