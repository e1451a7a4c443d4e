// SPDX-License-Identifier: BSD-2-Clause
// Scale-factor indices, their maxima, the joint-stereo samples and the
// Layer II SCFSI choice.
#pragma once

#include <cstdint>

#include "common/frame_arrays.h"

namespace mpaenc {

struct coding_params;
struct fb_kernel_set;

// SCFSI pattern by [class of s0 - s1][class of s1 - s2], a difference d
// classed 0 for d <= -3, 1 for -2 and -1, 2 for 0, 3 for 1 and 2, 4 for d >= 3.
// The three hexadecimal digits name, for parts 0, 1 and 2, the index the part
// takes: 1, 2, 3 that of part 0, 1, 2; 4 the smaller of parts 0 and 2.
inline constexpr std::uint32_t scfsi_patterns[5][5] = {
    {0x123, 0x122, 0x122, 0x133, 0x123},  // d0 <= -3
    {0x113, 0x111, 0x111, 0x444, 0x113},  // d0 = -2, -1
    {0x111, 0x111, 0x111, 0x333, 0x113},  // d0 = 0
    {0x222, 0x222, 0x222, 0x333, 0x123},  // d0 = 1, 2
    {0x123, 0x122, 0x122, 0x133, 0x123},  // d0 >= 3
};

// Scale-factor index of a magnitude m: the largest k in 0 .. 62 with
// m <= scalefactor_table[k], or 0 when there is none (m > 2.0, or m is NaN).
// The linear form (Layer I) scans k = 62 down to 0; the binary form (Layer II)
// takes six comparisons. Both give the same index for every m.
std::uint32_t scalefactor_index_linear(double m);
std::uint32_t scalefactor_index_binary(double m);

// Index of part 0 of each subband, for `channels` channels (samples and
// index point at channel 0: the subband rows, or the joint samples with 1).
void layer1_scalefactors(const subband_block* samples, scalefactor_block* index,
                         std::int32_t channels);
// Indices of the three parts of each subband below sblimit.
void layer2_scalefactors(const subband_block* samples, scalefactor_block* index,
                         std::int32_t channels, std::int32_t sblimit);

// The same indices by the part_indices kernel of `kernels`
// (filterbank_kernels.h).
void layer1_scalefactors(const fb_kernel_set& kernels, const subband_block* samples,
                         scalefactor_block* index, std::int32_t channels);
void layer2_scalefactors(const fb_kernel_set& kernels, const subband_block* samples,
                         scalefactor_block* index, std::int32_t channels, std::int32_t sblimit);

void layer1_combine(const subband_rows& samples, subband_block& joint);
void layer2_combine(const subband_rows& samples, subband_block& joint, std::int32_t sblimit);

void layer1_scale_max(const scalefactor_rows& sf, const coding_params& cp, scale_max_rows& out);
void layer2_scale_max(const scalefactor_rows& sf, const coding_params& cp, scale_max_rows& out);

// Layer II: fills scfsi and makes the indices of the parts not transmitted
// equal to those that are.
void choose_scfsi(scalefactor_rows& sf, scfsi_rows& scfsi, const coding_params& cp);

}  // namespace mpaenc
