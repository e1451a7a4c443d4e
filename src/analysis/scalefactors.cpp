// SPDX-License-Identifier: BSD-2-Clause
// Scale-factor indices of Layer I and Layer II, the joint-stereo samples, the
// per-subband scale-factor maxima and the Layer II SCFSI choice.
#include "analysis/scalefactors.h"

#include <cmath>

#include "alloc/coding_params.h"
#include "common/tables.h"

namespace mpaenc {

namespace {

// Largest magnitude among the 12 samples of subband sb in one part.
double part_magnitude(const double (*part)[subbands], std::int32_t sb) {
  double m = 0.0;
  for (std::int32_t blk = 0; blk < blocks; ++blk) {
    const double a = std::fabs(part[blk][sb]);
    if (a > m) {
      m = a;
    }
  }
  return m;
}

// Class 0 .. 4 of a difference d of two indices, the row or column of
// scfsi_patterns, by d clamped to -3 .. 3 (the classes are the same beyond).
constexpr std::int32_t difference_class[7] = {0, 1, 1, 2, 3, 3, 4};

std::int32_t clamped_difference(std::uint32_t a, std::uint32_t b) {
  const std::int32_t d = static_cast<std::int32_t>(a) - static_cast<std::int32_t>(b);
  const std::int32_t low = d < -3 ? -3 : d;
  return low > 3 ? 3 : low;
}

// The SCFSI code of a pattern: 2 when all three parts take one index, 1 when
// parts 0 and 1 share theirs, 3 when parts 1 and 2 do, else 0.
constexpr std::uint32_t scfsi_code(std::uint32_t pattern) {
  const std::uint32_t p0 = pattern >> 8;
  const std::uint32_t p1 = (pattern >> 4) & 15u;
  const std::uint32_t p2 = pattern & 15u;
  if (p0 == p1 && p1 == p2) return 2;
  if (p0 == p1) return 1;
  if (p1 == p2) return 3;
  return 0;
}

// Pattern (low 12 bits) and code (above) by the two clamped differences + 3.
struct scfsi_choice_table {
  std::uint32_t choice[7][7];
};

constexpr scfsi_choice_table scfsi_choices = [] {
  scfsi_choice_table t{};
  for (std::int32_t i = 0; i < 7; ++i) {
    for (std::int32_t j = 0; j < 7; ++j) {
      const std::uint32_t pattern = scfsi_patterns[difference_class[i]][difference_class[j]];
      t.choice[i][j] = pattern | scfsi_code(pattern) << 12;
    }
  }
  return t;
}();

std::uint32_t smaller(std::uint32_t a, std::uint32_t b) { return a < b ? a : b; }

}  // namespace

std::uint32_t scalefactor_index_binary(double m) {
  std::int32_t e = 32;
  for (std::int32_t step = 16; step >= 1; step /= 2) {
    if (m <= scalefactor_table[e]) {
      e += step;
    } else {
      e -= step;
    }
  }
  // e is now 1 .. 63. Written as "not at or below" rather than "above" so a
  // NaN magnitude, which fails every comparison, falls to index 0 as in the
  // linear search instead of stopping at 1.
  if (!(m <= scalefactor_table[e])) {
    --e;
  }
  return static_cast<std::uint32_t>(e);
}

void sf_part_indices_scalar(const double (*part)[32], std::uint32_t* index, std::int32_t count) {
  for (std::int32_t sb = 0; sb < count; ++sb) {
    index[sb] = scalefactor_index_binary(part_magnitude(part, sb));
  }
}

const sf_kernel_set sf_scalar_set = {"scalar", &sf_part_indices_scalar};
#if defined(__x86_64__)
const sf_kernel_set sf_avx2_set = {"avx2", &sf_part_indices_avx2};
#endif

void layer1_scalefactors(const sf_kernel_set& kernels, const subband_block* samples,
                         scalefactor_block* index, std::int32_t channels) {
  for (std::int32_t ch = 0; ch < channels; ++ch) {
    kernels.part_indices(samples[ch][0], index[ch][0], subbands);
  }
}

void layer2_scalefactors(const sf_kernel_set& kernels, const subband_block* samples,
                         scalefactor_block* index, std::int32_t channels, std::int32_t sblimit) {
  for (std::int32_t ch = 0; ch < channels; ++ch) {
    for (std::int32_t part = 0; part < parts; ++part) {
      kernels.part_indices(samples[ch][part], index[ch][part], sblimit);
    }
  }
}

void layer1_combine(const subband_rows& samples, subband_block& joint) {
  for (std::int32_t blk = 0; blk < blocks; ++blk) {
    for (std::int32_t sb = 0; sb < subbands; ++sb) {
      joint[0][blk][sb] = (samples[0][0][blk][sb] + samples[1][0][blk][sb]) * 0.5;
    }
  }
}

void layer2_combine(const subband_rows& samples, subband_block& joint, std::int32_t sblimit) {
  for (std::int32_t part = 0; part < parts; ++part) {
    for (std::int32_t blk = 0; blk < blocks; ++blk) {
      for (std::int32_t sb = 0; sb < sblimit; ++sb) {
        joint[part][blk][sb] = (samples[0][part][blk][sb] + samples[1][part][blk][sb]) * 0.5;
      }
    }
  }
}

void layer1_scale_max(const scalefactor_rows& sf, const coding_params& cp, scale_max_rows& out) {
  for (std::int32_t ch = 0; ch < cp.channels; ++ch) {
    for (std::int32_t sb = 0; sb < subbands; ++sb) {
      out[ch][sb] = scalefactor_table[sf[ch][0][sb]];
    }
  }
}

void layer2_scale_max(const scalefactor_rows& sf, const coding_params& cp, scale_max_rows& out) {
  for (std::int32_t ch = 0; ch < cp.channels; ++ch) {
    for (std::int32_t sb = 0; sb < cp.sblimit; ++sb) {
      const std::uint32_t k = smaller(smaller(sf[ch][0][sb], sf[ch][1][sb]), sf[ch][2][sb]);
      out[ch][sb] = scalefactor_table[k];
    }
  }
  // Uncoded subbands get a level far below any signal, in both channels even
  // in mono.
  for (std::int32_t sb = cp.sblimit; sb < subbands; ++sb) {
    out[0][sb] = 1e-20;
    out[1][sb] = 1e-20;
  }
}

void choose_scfsi(scalefactor_rows& sf, scfsi_rows& scfsi, const coding_params& cp) {
  // Each subband takes its pattern's digits as picks from its own indices,
  // without a branch on the pattern, which varies from subband to subband.
  for (std::int32_t ch = 0; ch < cp.channels; ++ch) {
    for (std::int32_t sb = 0; sb < cp.sblimit; ++sb) {
      std::uint32_t& s0 = sf[ch][0][sb];
      std::uint32_t& s1 = sf[ch][1][sb];
      std::uint32_t& s2 = sf[ch][2][sb];
      const std::uint32_t choice =
          scfsi_choices.choice[clamped_difference(s0, s1) + 3][clamped_difference(s1, s2) + 3];
      const std::uint32_t pattern = choice & 0xFFFu;
      // By digit: 1, 2, 3 the index of part 0, 1, 2; 4 the smaller of parts 0
      // and 2.
      const std::uint32_t pick[5] = {0, s0, s1, s2, smaller(s0, s2)};
      scfsi[ch][sb] = choice >> 12;
      s0 = pick[pattern >> 8];
      s1 = pick[(pattern >> 4) & 15u];
      s2 = pick[pattern & 15u];
    }
  }
}

}  // namespace mpaenc
