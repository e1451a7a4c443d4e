// SPDX-License-Identifier: BSD-2-Clause
// Allocation tables, table choice and the joint-stereo bound.
#pragma once

#include <cstdint>

#include "alloc/coding_params.h"
#include "mpaenc/mpaenc.h"

namespace mpaenc {

// Layer II allocation tables B.2a .. B.2d of ISO/IEC 11172-3, by table_number.
extern const layer2_alloc_table layer2_alloc_tables[4];
// Half the step count of each quantisation class.
extern const double half_steps[17];
// 6-bit scale factors sent per SCFSI code.
extern const std::int32_t scf_per_scfsi[4];
// SNR in dB: Layer II by quant_class + 1 (18 entries), Layer I by allocation
// index (15 entries).
extern const double layer2_snr_table[18];
extern const double layer1_snr_table[15];
// Layer I quantiser coefficients, by allocation index - 1.
extern const double layer1_quant_a[14];
extern const double layer1_quant_b[14];
// Joint-stereo bound by layer (row 0 = Layer I) and mode extension.
extern const std::int32_t bound_table[2][4];

// Installs header_bits, crc_bits, snr_table, quant_a, quant_b and
// scale_reciprocal for a stream; the quantisers run `kernels` until the next
// set-up.
void alloc_setup(alloc_constants& ac, const mpeg_a_settings& settings,
                 const quant_kernel_set& kernels);

void choose_alloc_table(coding_params& cp, std::int32_t bitrate_kbps,
                        std::int32_t sample_rate_index);
std::int32_t stereo_bound(std::int32_t layer, std::int32_t mode_extension);

}  // namespace mpaenc
