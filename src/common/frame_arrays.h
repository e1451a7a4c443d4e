// SPDX-License-Identifier: BSD-2-Clause
// Shapes of the per-frame arrays that the stages hand to each other.
// Dimensions run [channel][part][block][subband]; Layer I uses part 0 only.
#pragma once

#include <cstdint>

namespace mpaenc {

inline constexpr int max_channels = 2;
inline constexpr int subbands = 32;
inline constexpr int parts = 3;
inline constexpr int blocks = 12;
inline constexpr int max_frame_samples = 1152;  // per channel

using pcm_rows = std::int16_t[max_channels][max_frame_samples];
using subband_rows = double[max_channels][parts][blocks][subbands];
using subband_block = double[parts][blocks][subbands];  // one channel, or the joint samples
using scalefactor_rows = std::uint32_t[max_channels][parts][subbands];
using scalefactor_block = std::uint32_t[parts][subbands];  // one channel, or the joint indices
using scfsi_rows = std::uint32_t[max_channels][subbands];
using scale_max_rows = double[max_channels][subbands];
using smr_rows = double[max_channels][subbands];  // dB
using allocation_rows = std::uint32_t[max_channels][subbands];
using sample_code_rows = std::uint32_t[max_channels][parts][blocks][subbands];

}  // namespace mpaenc
