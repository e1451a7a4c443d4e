// Scale-factor indices, their maxima, the joint-stereo samples and the
// Layer II SCFSI choice.
#pragma once

#include <cstdint>

#include "common/frame_arrays.h"

namespace mpaenc {

struct coding_params;

// Index of part 0 of each subband, for `channels` channels (samples and
// index point at channel 0: the subband rows, or the joint samples with 1).
void layer1_scalefactors(const subband_block* samples, scalefactor_block* index,
                         std::int32_t channels);
// Indices of the three parts of each subband below sblimit.
void layer2_scalefactors(const subband_block* samples, scalefactor_block* index,
                         std::int32_t channels, std::int32_t sblimit);

void layer1_combine(const subband_rows& samples, subband_block& joint);
void layer2_combine(const subband_rows& samples, subband_block& joint, std::int32_t sblimit);

void layer1_scale_max(const scalefactor_rows& sf, const coding_params& cp, scale_max_rows& out);
void layer2_scale_max(const scalefactor_rows& sf, const coding_params& cp, scale_max_rows& out);

// Layer II: fills scfsi and makes the indices of the parts not transmitted
// equal to those that are.
void choose_scfsi(scalefactor_rows& sf, scfsi_rows& scfsi, const coding_params& cp);

}  // namespace mpaenc
