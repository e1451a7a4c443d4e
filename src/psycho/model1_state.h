// SPDX-License-Identifier: BSD-2-Clause
// State of psychoacoustic model 1, kept in the instance.
#pragma once

#include <cstdint>

namespace mpaenc {

struct m1_kernel_set;
struct exact_math_kernels;

// One entry of a threshold table: an FFT line with its critical band rate
// and threshold in quiet.
struct threshold_entry {
  std::int32_t fft_line;
  double bark;           // critical band rate, Bark
  double abs_threshold;  // threshold in quiet, dB
};

// The kinds of a line_record: not (or no longer) a component, the non-tonal
// component of a critical band, a tonal component.
inline constexpr std::int32_t line_unmarked = 0;
inline constexpr std::int32_t line_non_tonal = 10;
inline constexpr std::int32_t line_tonal = 20;

// One FFT line during an analysis. Only table_index is kept between frames.
struct line_record {
  double level;              // dB
  std::int32_t kind;         // line_unmarked, line_non_tonal or line_tonal
  std::int32_t link;         // next component; -1 ends a list, -100 in no list
  std::int32_t table_index;  // threshold_table entry standing for this line
};

// The lines of the first channel's analysis when two run side by side; their
// table_index is a copy of line_records' (the line map), made at set-up.
struct m1_held_lines {
  line_record line_records[512];
  double line_power[512];
  double power_level[512];
  std::int32_t tonal_list;
  std::int32_t noise_list;
};

// The entries a masker standing on one entry reaches (dz = bark[e] - z in
// -3 .. 8 Bark): of the ordered entries, lo .. hi - 1, split where dz
// reaches -1, 0 and 1 (minus1, zero, plus1), the four pieces of the masking
// function.
struct m1_reach {
  std::int16_t lo;
  std::int16_t minus1;
  std::int16_t zero;
  std::int16_t plus1;
  std::int16_t hi;
};

struct model1_state {
  // Kernels chosen at set-up (model1_kernels.h, exact_math.h).
  const m1_kernel_set* m1_kernels;
  const exact_math_kernels* m1_math;
  const threshold_entry* threshold_table;
  std::int32_t table_size;
  // Entries 1 .. m1_sorted_end - 1 have non-decreasing Bark values.
  std::int32_t m1_sorted_end;
  double m1_entry_bark[134];  // the entries' Bark values in a row
  const std::int32_t* band_edges;
  std::int32_t band_count;
  double global_threshold[134];  // dB, by table entry
  // The first channel's global threshold when two channels run side by side.
  double m1_held_threshold[134];
  line_record line_records[512];
  double m1_history[2][1408];
  std::int32_t m1_offset[2];
  double m1_fft_input[1024];
  double m1_hann[1024];
  std::int32_t m1_bitrev[1024];
  // m1_bitrev[k] / 2 for k < N/2: the even position of the last stage whose
  // energy is line k's.
  std::int32_t m1_line_pair[512];
  double m1_twiddle[10][2];  // (cos, sin) per stage
  // The factor u of every butterfly: stage l's recurrence u <- u * w, its
  // value at j stored at n - (n >> l) + j (model1_kernels.h).
  double m1_u_re[1024];
  double m1_u_im[1024];
  double m1_pair_energy[512];  // energies of the last stage's even positions
  double m1_re[1024];
  double m1_im[1024];
  double m1_energy[1024];
  double subband_level[2][32];  // dB
  // Powers 10^(level/10) of the lines, as computed by the line levels step,
  // and the level each was computed from; a later step reuses a power while
  // its line still has that level (0: none stored).
  double m1_line_power[512];
  double m1_power_level[512];  // dB
  // power_of(-200 dB), and the powers of every entry's threshold in quiet
  // ([1]: lowered by 12 dB), computed at set-up.
  double m1_floor_power;
  double m1_quiet_power[2][134];
  // Set up from the table (model1_threshold.h): each entry's reach as a
  // masker; 10 log10(quiet power + floor power), an unreached entry's global
  // threshold ([1]: lowered); the first entry and the end of each subband's
  // minimum by line width (8, 16), first -1 where the subband takes the
  // last entry's threshold in quiet.
  m1_reach m1_reach_of[134];
  double m1_quiet_floor_db[2][134];
  std::int16_t m1_subband_first[2][32];
  std::int16_t m1_subband_end[2][32];
  // Scratch of the batched exp and log10 arguments.
  double m1_scratch[1024];
  // Powers of the non-tonal lines gathered band by band, for the held lines
  // and the state's own.
  // (A band gathered again after a landing adds its lines after the rest.)
  double m1_noise_power[2][1024];
  // Bands that a component landed in at the last analysis, by slot (the
  // held lines, the state's own); they only steer the order of work.
  bool m1_landed[2][32];
  m1_held_lines m1_held;
  // Heads of the component lists threaded through line_records' links, left
  // by the last channel analysed; any negative value ends a list.
  std::int32_t tonal_list;
  std::int32_t noise_list;
};

}  // namespace mpaenc
