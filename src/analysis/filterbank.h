// SPDX-License-Identifier: BSD-2-Clause
// Polyphase analysis filterbank: 32 PCM samples of one channel in, one
// sample of each of the 32 subbands out.
#pragma once

#include <cstdint>

namespace mpaenc {

struct filterbank_state;
struct fb_kernel_set;

// The 512 coefficients C[0] .. C[511] of the analysis window of Table C.1 of
// ISO/IEC 11172-3, nine decimals as printed.
extern const double analysis_window[512];

// Builds the filterbank tables once per state, and on every call clears the
// history; the filterbank runs `kernels` until the next set-up.
void filterbank_setup(filterbank_state& fb, const fb_kernel_set& kernels);

// `count` consecutive blocks of channel ch, count a multiple of 4: the 32
// count samples from `cursor` (advanced past them) go into the channel's
// history, and block b's 32 subband samples, subband 0 first, to out[b]. The
// blocks run four at a time through the kernel set's blocks4.
void filterbank_blocks(filterbank_state& fb, const std::int16_t*& cursor, std::int32_t ch,
                       double (*out)[32], std::int32_t count);

}  // namespace mpaenc
