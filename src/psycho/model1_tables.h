// SPDX-License-Identifier: BSD-2-Clause
// Constant tables of psychoacoustic model 1 (Annex D of ISO/IEC 11172-3), by
// layer and sampling rate, generated into model1_tables.cpp by
// scripts/gen_model1_tables.py.
#pragma once

#include <cstdint>

#include "psycho/model1_state.h"

namespace mpaenc {

// Threshold tables {FFT line, Bark, threshold in quiet dB}: entry 0 and the
// last entry are zero entries, the rows of Tables D.1a-D.1f lie between.
extern const threshold_entry threshold_table_l2_48[128];
extern const threshold_entry threshold_table_l2_44[132];
extern const threshold_entry threshold_table_l2_32[134];
extern const threshold_entry threshold_table_l1_48[104];
extern const threshold_entry threshold_table_l1_44[108];
extern const threshold_entry threshold_table_l1_32[110];

// Critical band edges in FFT lines (Tables D.2a-D.2f): band i covers lines
// band_edges[i] .. band_edges[i + 1] - 1.
extern const std::int32_t band_edges_l2_48[27];
extern const std::int32_t band_edges_l2_44[27];
extern const std::int32_t band_edges_l2_32[25];
extern const std::int32_t band_edges_l1_48[26];
extern const std::int32_t band_edges_l1_44[25];
extern const std::int32_t band_edges_l1_32[24];

}  // namespace mpaenc
