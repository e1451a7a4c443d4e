// SPDX-License-Identifier: BSD-2-Clause
// Constant tables shared by several subsystems.
#pragma once

#include <cstdint>

namespace mpaenc {

// Bit rate in kbit/s, by layer (1 .. 3) and bitrate code (0 .. 14): the
// bitrate index table of ISO/IEC 11172-3 for ID = 1. Row 0 is unused; code 0
// (free format) maps to 0.
inline constexpr std::int32_t bitrate_table[4][15] = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
};

// Sampling rate in kHz, by sample_rate_index (0 = 44.1, 1 = 48, 2 = 32).
inline constexpr double khz_table[3] = {44.1, 48.0, 32.0};

// The 63 scale factors of Table B.1 of ISO/IEC 11172-3, 2^(1 - i/3) as the
// standard prints them (14 decimals), then a negative sentinel at index 63
// that no magnitude is at or below.
extern const double scalefactor_table[64];

}  // namespace mpaenc
