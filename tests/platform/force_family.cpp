// SPDX-License-Identifier: BSD-2-Clause
// The kernel-family switch of the engine (force_kernel_set, internal, not
// exported) behind a C function, for the portable host linked with the
// internal static library (mpaenc_portable_families).
#include <cstring>

#include "engine/encoder.h"
#include "engine/kernels.h"

extern "C" int mpaenc_portable_family(const char* name);
extern "C" int mpaenc_portable_force(mpeg_a_encoder* encoder, int family);

// The family named name ("best", "scalar", "sse2", "avx2", "avx512") as its number,
// -1 for no such family, -2 for one this build or processor cannot run.
extern "C" int mpaenc_portable_family(const char* name) {
  if (std::strcmp(name, mpaenc::kernel_set_name(mpaenc::kernel_set::best)) == 0) {
    return static_cast<int>(mpaenc::kernel_set::best);
  }
  for (const mpaenc::kernel_set family : mpaenc::kernel_families) {
    if (std::strcmp(name, mpaenc::kernel_set_name(family)) == 0) {
      return mpaenc::kernel_set_runs(family) ? static_cast<int>(family) : -2;
    }
  }
  return -1;
}

// Makes the instance's next mpegOutAudioInit install the family; 1 when it
// took it.
extern "C" int mpaenc_portable_force(mpeg_a_encoder* encoder, int family) {
  return mpaenc::force_kernel_set(*encoder, static_cast<mpaenc::kernel_set>(family)) ? 1 : 0;
}
