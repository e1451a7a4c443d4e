// SPDX-License-Identifier: BSD-2-Clause
// The target attributes of the vector kernel files. The library is built for
// the x86-64 baseline (SSE2); a function marked with one of these is compiled
// for more and runs only where the kernel set it belongs to was chosen for a
// processor that has it (engine/kernels.h).
#pragma once

#if defined(__x86_64__)
#define MPAENC_AVX2 __attribute__((target("avx2")))
#define MPAENC_AVX2_FMA __attribute__((target("avx2,fma")))
#define MPAENC_AVX512 __attribute__((target("avx512f,avx2,fma")))
#endif
