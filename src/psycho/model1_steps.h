// SPDX-License-Identifier: BSD-2-Clause
// The steps of a model 1 analysis, exposed so that tests can drive each one
// on a prepared state. model1_layer1 and model1_layer2 run them in order.
#pragma once

#include <cstdint>

#include "psycho/model1_state.h"

namespace mpaenc {

// The π of the FFT twiddles and the window: this 15-digit value, not the
// double nearest π.
inline constexpr double model1_pi = 3.14159265358979;

// The level that marks a line as empty, dB.
inline constexpr double model1_empty_level = -200.0;

// 10^(x/10) as the model computes it: exp of this argument.
inline double model1_power_argument(double level_db) { return 0.230258509299 * level_db; }

// Per-layer constants of the analysis.
struct model1_layout {
  std::int32_t fft_size;       // N
  std::int32_t stages;         // M, N = 2^M
  std::int32_t lines;          // N / 2 spectral lines analysed
  std::int32_t take;           // samples taken per frame and channel
  std::int32_t history;        // H, entries of m1_history per channel
  std::int32_t read_distance;  // FFT input starts at m1_offset + this, modulo H
  std::int32_t line_width;     // FFT lines per subband
  std::int32_t scan_last;      // last line of the local-maximum scan (from 2)
  std::int32_t run_last;       // lines above this have no neighbourhood
  bool wide_top;               // run 12 from line 255 (Layer II)
  std::int32_t add_last;       // neighbours are added into lines 2 .. add_last
};

inline constexpr model1_layout model1_layer1_layout{
    .fft_size = 512,
    .stages = 9,
    .lines = 256,
    .take = 384,
    .history = 640,
    .read_distance = 448,
    .line_width = 8,
    .scan_last = 249,
    .run_last = 250,
    .wide_top = false,
    .add_last = 254,
};

inline constexpr model1_layout model1_layer2_layout{
    .fft_size = 1024,
    .stages = 10,
    .lines = 512,
    .take = 1152,
    .history = 1408,
    .read_distance = 1216,
    .line_width = 16,
    .scan_last = 499,
    .run_last = 500,
    .wide_top = true,
    .add_last = 499,
};

inline constexpr std::int32_t model1_line_count = 512;  // entries of line_records

// Makes `table` (size entries) and the critical bands `edges` (count values)
// those of the analysis, with the powers the steps take from the table;
// model1_setup calls it with the tables of the layer and sampling rate.
// Lines keep the entries they stand for (line_records' table_index).
void model1_use_table(model1_state& st, const threshold_entry* table, std::int32_t size,
                      const std::int32_t* edges, std::int32_t count);

// Steps 1-3: the windowed transform input from the last 192 samples of the
// channel's previous frame (kept in its history) and the first of these;
// keeps the last 192 of these in the history and advances m1_offset[ch].
void model1_take_input(model1_state& st, const model1_layout& lay, std::int32_t ch,
                       const std::int16_t* samples);

// The radix-2 transform of m1_fft_input: leaves |X[k]|^2 in m1_energy[k] for
// k < N/2 (m1_re and m1_im are scratch).
void model1_fft(model1_state& st, const model1_layout& lay);

// Step 4 after the transform: level, kind and link of every line (lines from
// N/2 to 511 are marked empty), then the subband levels of channel ch.
void model1_line_levels(model1_state& st, const model1_layout& lay, std::int32_t ch);

// Tonal components from the line levels; sets st.tonal_list.
void model1_tonal_components(model1_state& st, const model1_layout& lay);

// Non-tonal components, one per critical band; sets st.noise_list.
void model1_noise_components(model1_state& st);

// The non-tonal components of the lines in m1_held and of the state's own,
// each as model1_noise_components would find them; their chains of level sums
// share the batches of exp and log10.
void model1_noise_components_both(model1_state& st);

// Removes components below the threshold in quiet and the weaker of tonal
// components closer than 0.5 Bark.
void model1_decimate(model1_state& st);

// Fills global_threshold[1 .. table_size - 1]; lowered selects the threshold
// in quiet less 12 dB (bit rates of 96 kbit/s per channel and more).
void model1_global_threshold(model1_state& st, bool lowered);

// The minimum masking threshold of subbands 0 .. count - 1 into thr.
void model1_min_thresholds(const model1_state& st, const model1_layout& lay, std::int32_t count,
                           double* thr);

}  // namespace mpaenc
