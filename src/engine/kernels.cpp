// SPDX-License-Identifier: BSD-2-Clause
// The records of the kernel families and the choice between them.
#include "engine/kernels.h"

#include <cstdint>

#include "alloc/quant_kernels.h"
#include "analysis/filterbank_kernels.h"
#include "analysis/scalefactors.h"
#include "common/cpu_features.h"
#include "common/exact_math.h"
#include "engine/encoder.h"
#include "psycho/m2_kernels.h"
#include "psycho/model1_kernels.h"

namespace mpaenc {

namespace {

constexpr kernel_record scalar_record = {kernel_set::scalar, &fb_scalar_set, &sf_scalar_set,
                                         &m1_scalar_set,     &m2_scalar_set, &exact_math_scalar_set,
                                         &quant_scalar_set};

#if defined(__x86_64__)
constexpr kernel_record sse2_record = {kernel_set::sse2, &fb_scalar_set, &sf_scalar_set,
                                       &m1_sse2_set,     &m2_sse2_set,   &exact_math_scalar_set,
                                       &quant_scalar_set};
#if MPAENC_EXACT_MATH_AVX2
constexpr const exact_math_kernels* avx2_math = &exact_math_avx2_set;
#else
constexpr const exact_math_kernels* avx2_math = &exact_math_scalar_set;
#endif
constexpr kernel_record avx2_record = {kernel_set::avx2, &fb_avx2_set, &sf_avx2_set,   &m1_avx2_set,
                                       &m2_avx2_set,     avx2_math,    &quant_avx2_set};
// The AVX2 exact arithmetic fuses with FMA, the scale-factor kernel counts
// mask bits with POPCNT.
constexpr std::uint32_t avx2_needs = cpu_avx2 | cpu_fma | cpu_popcnt;
// The AVX-512 family: the AVX2 record, its exact arithmetic eight values a
// step. It exists only where that arithmetic is built.
constexpr std::uint32_t avx512_needs = avx2_needs | cpu_avx512f;
// best takes it only on the processors that keep their clock while 512-bit
// operations run, told by an extension the earlier ones lack (AVX-512
// VPOPCNTDQ: Intel from Ice Lake on, AMD from Zen 4 on). The first
// generations with AVX-512 lower their clock for such operations, for the
// whole process, which would cost more than the wider steps gain.
constexpr std::uint32_t avx512_best_needs = avx512_needs | cpu_avx512vpopcntdq;
#endif

}  // namespace

bool kernel_set_runs(kernel_set set) {
  switch (set) {
    case kernel_set::best:
    case kernel_set::scalar:
      return true;
#if defined(__x86_64__)
    case kernel_set::sse2:
      return true;
    case kernel_set::avx2:
      return cpu_has(avx2_needs);
    case kernel_set::avx512:
      return MPAENC_EXACT_MATH_AVX2 != 0 && cpu_has(avx512_needs);
#endif
    default:
      return false;
  }
}

kernel_record kernels_of(kernel_set set) {
  if (set == kernel_set::best) {
    set = kernel_set::scalar;
    for (const kernel_set family : kernel_families) {
      if (kernel_set_runs(family)) set = family;
    }
#if defined(__x86_64__)
    if (set == kernel_set::avx512 && !cpu_has(avx512_best_needs)) set = kernel_set::avx2;
#endif
  }
  if (!kernel_set_runs(set)) return scalar_record;
  switch (set) {
#if defined(__x86_64__)
    case kernel_set::sse2:
      return sse2_record;
    case kernel_set::avx2: {
      kernel_record r = avx2_record;
#if MPAENC_EXACT_MATH_AVX2
      if (exact_math_avx2_libm_holds()) r.math = &exact_math_avx2_libm_set;
#endif
      return r;
    }
    case kernel_set::avx512: {
      kernel_record r = avx2_record;
      r.family = kernel_set::avx512;
#if MPAENC_EXACT_MATH_AVX2
      if (exact_math_avx512_libm_holds()) r.math = &exact_math_avx512_libm_set;
#endif
      return r;
    }
#endif
    default:
      return scalar_record;
  }
}

bool force_kernel_set(mpeg_a_encoder& enc, kernel_set set) {
  if (!kernel_set_runs(set)) return false;
  enc.kernel_request = set;
  return true;
}

const char* kernel_set_name(kernel_set set) {
  switch (set) {
    case kernel_set::scalar:
      return "scalar";
    case kernel_set::sse2:
      return "sse2";
    case kernel_set::avx2:
      return "avx2";
    case kernel_set::avx512:
      return "avx512";
    default:
      return "best";
  }
}

}  // namespace mpaenc
