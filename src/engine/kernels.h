// SPDX-License-Identifier: BSD-2-Clause
// The instance's kernels: one record of the kernel sets its stages run,
// filled once by the set-up from the processor's features. Every set of a
// stage gives the same bits as its scalar set, so the choice moves speed
// only. Tests, benchmarks and fuzzers may force a set for the whole
// instance through force_kernel_set; hosts cannot (nothing here is exported).
#pragma once

#include <cstdint>

struct mpeg_a_encoder;

namespace mpaenc {

struct fb_kernel_set;
struct sf_kernel_set;
struct m1_kernel_set;
struct m2_kernel_set;
struct exact_math_kernels;
struct quant_kernel_set;

// A whole instance's choice. best (0, what a zero-filled instance holds)
// takes the fastest set the processor runs; the others name one family:
// scalar runs every stage's reference, sse2 the SSE2 sets of the stages that
// have one (the scalar elsewhere), avx2 the AVX2 sets (needing AVX2, FMA and
// POPCNT), avx512 the AVX2 sets but for the exact arithmetic, eight values a
// step (needing AVX-512F too).
enum class kernel_set : std::int32_t { best = 0, scalar = 1, sse2 = 2, avx2 = 3, avx512 = 4 };

// Every named family, slowest first.
inline constexpr kernel_set kernel_families[] = {kernel_set::scalar, kernel_set::sse2,
                                                 kernel_set::avx2, kernel_set::avx512};

struct kernel_record {
  kernel_set family;  // the family the record holds (never best)
  const fb_kernel_set* filterbank;
  const sf_kernel_set* scalefactors;
  const m1_kernel_set* model1;
  const m2_kernel_set* model2;
  const exact_math_kernels* math;  // the exact arithmetic of both models
  const quant_kernel_set* quantisers;
};

// True when this build holds the family's kernels and this processor runs
// them (best: always).
bool kernel_set_runs(kernel_set set);

// The record of a family that runs (kernel_set_runs); best gives the fastest
// such family (the AVX-512 one only where the processor also has AVX-512
// VPOPCNTDQ, see kernels.cpp; else the AVX2 one). A family that does not
// run gives the scalar record. The AVX2 and AVX-512 records take the exact
// arithmetic that repeats the C library's operations when that library
// passes the check for it (exact_math.h), else the AVX2 one that relies on
// its error bounds; the check costs some microseconds.
kernel_record kernels_of(kernel_set set);

// Makes the instance's next mpegOutAudioInit install `set` (best: the
// processor's own choice again) for the stream it opens. Refuses, changing
// nothing, a family this build or processor cannot run, and returns whether
// it took the set.
bool force_kernel_set(mpeg_a_encoder& enc, kernel_set set);

// The name of a family ("best", "scalar", "sse2", "avx2", "avx512").
const char* kernel_set_name(kernel_set set);

}  // namespace mpaenc
