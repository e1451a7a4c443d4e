// SPDX-License-Identifier: BSD-2-Clause
// The plain noise-free bit counts of alloc_reference.h.
#include "support/alloc_reference.h"

namespace mpaenc::test {

namespace {

bool shared_subband(const coding_params& cp, std::int32_t sb) {
  return cp.channels == 2 && sb >= cp.bound;
}

// The SNR table is shifted by one: entry 0 belongs to index 0, and quantiser class q reads entry q
// + 1.
double layer2_snr(const alloc_constants& ac, const layer2_alloc_table& t, std::int32_t sb,
                  std::uint32_t i) {
  return i == 0 ? ac.snr_table[0] : ac.snr_table[t[sb][i].quant_class + 1];
}

// A subband's 36 samples are 12 triplets, each taking group * bits: three codes of 4 bits give
// 144, one grouped code of 5 bits gives 60.
std::int32_t layer2_sample_bits(const layer2_alloc_table& t, std::int32_t sb, std::uint32_t i) {
  if (i == 0) return 0;
  return 12 * static_cast<std::int32_t>(t[sb][i].group * t[sb][i].bits);
}

}  // namespace

std::int32_t layer2_noise_free_bits(const alloc_constants& ac, const smr_rows& smr,
                                    const scfsi_rows& scfsi, const coding_params& cp) {
  const layer2_alloc_table& t = *cp.alloc_table;
  std::int32_t r = ac.header_bits + ac.crc_bits;
  for (std::int32_t sb = 0; sb < cp.sblimit; ++sb) r += coded_channels(cp, sb) * nbal(t, sb);
  for (std::int32_t sb = 0; sb < cp.sblimit; ++sb) {
    const std::uint32_t top = (1u << nbal(t, sb)) - 2;  // the highest index is never counted
    const bool shared = shared_subband(cp, sb);
    for (std::int32_t ch = 0; ch < coded_channels(cp, sb); ++ch) {
      // The second channel's search resumes at the first one's index, so i never drops. Both stop
      // at top (14 for a 4-bit field) even if the ratio is still unmet.
      std::uint32_t i = 0;
      while (i < top && layer2_snr(ac, t, sb, i) - smr[ch][sb] < 0.0) ++i;
      if (shared) {
        while (i < top && layer2_snr(ac, t, sb, i) - smr[1 - ch][sb] < 0.0) ++i;
      }
      if (i > 0) {
        r += layer2_sample_bits(t, sb, i) + 2 + 6 * scf_per_scfsi[scfsi[ch][sb]];
        if (shared) r += 2 + 6 * scf_per_scfsi[scfsi[1 - ch][sb]];
      }
    }
  }
  return r;
}

std::int32_t layer1_noise_free_bits(const smr_rows& smr, const coding_params& cp) {
  // One 4-bit field per channel below the bound and one per subband from it up: stereo with bound
  // 8 has 16 + 24 fields, so r starts at 192.
  std::int32_t r = 32 + 4 * (cp.channels * cp.bound + 32 - cp.bound);
  for (std::int32_t sb = 0; sb < subbands; ++sb) {
    const bool shared = shared_subband(cp, sb);
    for (std::int32_t ch = 0; ch < coded_channels(cp, sb); ++ch) {
      // k ends at 14 when even entry 13 falls short; entry 14 is never compared.
      std::int32_t k = 0;
      while (k <= 13 && layer1_snr_table[k] - smr[ch][sb] < 0.0) ++k;
      if (shared && k <= 13) {
        while (k < 14 && layer1_snr_table[k] - smr[1 - ch][sb] < 0.0) ++k;
      }
      // Twelve samples of k + 1 bits plus 6 bits per scale factor: k = 3 costs 54, or 60 when two
      // channels share the samples.
      if (k > 0) r += shared ? 12 * k + 12 + 6 * cp.channels : 12 * k + 18;
    }
  }
  return r;
}

}  // namespace mpaenc::test
