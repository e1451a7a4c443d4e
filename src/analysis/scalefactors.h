// SPDX-License-Identifier: BSD-2-Clause
// Scale-factor indices, their maxima, the joint-stereo samples and the
// Layer II SCFSI choice.
#pragma once

#include <cstdint>

#include "common/frame_arrays.h"

namespace mpaenc {

struct coding_params;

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
// m <= scalefactor_table[k], or 0 when there is none (m > 2.0, or m is NaN),
// in six comparisons.
std::uint32_t scalefactor_index_binary(double m);

// Scale-factor indices of one part of 12 blocks (part[block][subband]) for
// subbands 0 .. count - 1 (count 1 .. 32): the index of each subband's
// largest magnitude as scalefactor_index_binary gives it (the same index as
// the linear form). index[count] onwards is left as it is.
using sf_part_kernel = void (*)(const double (*part)[32], std::uint32_t* index, std::int32_t count);

struct sf_kernel_set {
  const char* name;
  sf_part_kernel part_indices;
};

void sf_part_indices_scalar(const double (*part)[32], std::uint32_t* index, std::int32_t count);
// Four subbands per step: the maxima by vector maximum in the scalar order of
// comparisons, each index as the number of table entries at or above the
// maximum, counted in a window of eight that its exponent places. Runs only
// on a processor with AVX2 and POPCNT.
void sf_part_indices_avx2(const double (*part)[32], std::uint32_t* index, std::int32_t count);

// The scalar set, always built; the reference for every other set.
extern const sf_kernel_set sf_scalar_set;
#if defined(__x86_64__)
// Runs only on a processor with AVX2 and POPCNT.
extern const sf_kernel_set sf_avx2_set;
#endif

// Index of part 0 of each subband, for `channels` channels (samples and
// index point at channel 0: the subband rows, or the joint samples with 1),
// by the part_indices kernel of `kernels`.
void layer1_scalefactors(const sf_kernel_set& kernels, const subband_block* samples,
                         scalefactor_block* index, std::int32_t channels);
// Indices of the three parts of each subband below sblimit.
void layer2_scalefactors(const sf_kernel_set& kernels, const subband_block* samples,
                         scalefactor_block* index, std::int32_t channels, std::int32_t sblimit);

void layer1_combine(const subband_rows& samples, subband_block& joint);
void layer2_combine(const subband_rows& samples, subband_block& joint, std::int32_t sblimit);

void layer1_scale_max(const scalefactor_rows& sf, const coding_params& cp, scale_max_rows& out);
void layer2_scale_max(const scalefactor_rows& sf, const coding_params& cp, scale_max_rows& out);

// Layer II: fills scfsi and makes the indices of the parts not transmitted
// equal to those that are.
void choose_scfsi(scalefactor_rows& sf, scfsi_rows& scfsi, const coding_params& cp);

}  // namespace mpaenc
