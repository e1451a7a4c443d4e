// SPDX-License-Identifier: BSD-2-Clause
// Psychoacoustic model 2 (ISO/IEC 11172-3, Annex D): set-up of the window,
// partitions and spreading, and the per-channel analysis into 32 ratios.
#include "psycho/model2.h"

#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "common/exact_math.h"
#include "psycho/m2_kernels.h"
#include "psycho/m2_tables.h"
#include "psycho/model2_state.h"

namespace mpaenc {

namespace {

constexpr std::int32_t line_count = 513;
constexpr std::int32_t slot_count = 63;
constexpr std::int32_t transform_size = 1024;

double max_of(double a, double b) { return a < b ? b : a; }
std::int32_t min_int(std::int32_t a, std::int32_t b) { return b < a ? b : a; }
std::int32_t max_int(std::int32_t a, std::int32_t b) { return a < b ? b : a; }

// The signal-to-noise ratio in dB that partition p needs at clamped
// unpredictability t, from log_t = log(t).
double masking_snr(const model2_state& st, std::int32_t p, double log_t) {
  // tb is 1 for a tonal partition (t 0.05) and 0 for noise (t 0.5).
  const double tb = -0.434294482 * log_t - 0.301029996;
  const double snr = tb * st.m2_tmn[p] + (1.0 - tb) * m2_nmt_snr_db;
  return max_of(snr, st.m2_part_min_snr[p]);
}

// exp(-snr ln(10) / 10) for partition p at clamped unpredictability t: the
// share of the partition's energy that it lets through as threshold.
double masking_factor(const model2_state& st, std::int32_t p, double t) {
  return std::exp(-masking_snr(st, p, std::log(t)) * 0.2302585093);
}

// Steps the shared ages; m2_oldest always follows m2_new, so the slot about
// to be written holds the oldest analysis until its values have been read.
void step_ages(model2_state& st) {
  st.m2_new = st.m2_new == 0 ? 1 : 0;
  st.m2_oldest = st.m2_new;
  st.m2_old = 1 - st.m2_old;
}

// One analysis of channel ch: takes m2_span - m2_kept new samples from
// `samples`, writes 32 ratios in dB to `ratio` and returns the first sample
// it did not use.
const std::int16_t* analyse_pass(model2_state& st, const std::int16_t* samples,
                                 std::int16_t* history, std::int32_t ch, bool layer1,
                                 double (&ratio)[32]) {
  if (!layer1 || ch == 0) {
    step_ages(st);
  }

  // The kept samples move down (a forward copy: the source lies above), the
  // new ones follow them.
  std::memmove(history, history + st.m2_shift,
               static_cast<std::size_t>(st.m2_kept) * sizeof(std::int16_t));
  const std::int32_t fresh = st.m2_span - st.m2_kept;
  std::memcpy(history + st.m2_kept, samples,
              static_cast<std::size_t>(fresh) * sizeof(std::int16_t));
  samples += fresh;
  alignas(32) double spectrum[transform_size];
  st.m2_kernels->transform(st, st.m2_window, history, spectrum);

  // Spectrum and unpredictability; age m2_new is the slot of age m2_oldest,
  // overwritten once read.
  const m2_line_ages ages = {st.m2_mag[ch][st.m2_old],     st.m2_h_hi[ch][st.m2_old],
                             st.m2_h_lo[ch][st.m2_old],    st.m2_mag[ch][st.m2_oldest],
                             st.m2_h_hi[ch][st.m2_oldest], st.m2_h_lo[ch][st.m2_oldest]};
  alignas(32) double e[line_count];
  alignas(32) double c[line_count];
  st.m2_kernels->lines(spectrum, ages, e, c);

  alignas(32) double eb[slot_count];
  alignas(32) double cw[slot_count];
  st.m2_kernels->part_sums(st, e, c, eb, cw);

  alignas(32) double spread_e[slot_count + 1];
  alignas(32) double spread_c[slot_count + 1];
  st.m2_kernels->spread(st, eb, cw, spread_e, spread_c);
  alignas(32) double nb[slot_count];
  // Partitions between the clamps go through one log and one exp batch.
  std::int32_t open_part[slot_count];
  alignas(32) double open_value[slot_count];
  const std::int32_t open_count =
      st.m2_kernels->levels(st, spread_e, spread_c, nb, open_part, open_value);
  if (open_count > 0) {
    st.m2_math->log_n(open_value, open_value, open_count);
    for (std::int32_t k = 0; k < open_count; ++k) {
      open_value[k] = -masking_snr(st, open_part[k], open_value[k]) * 0.2302585093;
    }
    st.m2_math->exp_n(open_value, open_value, open_count);
    for (std::int32_t k = 0; k < open_count; ++k) {
      nb[open_part[k]] = nb[open_part[k]] * open_value[k];
    }
  }

  alignas(32) double thr[line_count];
  st.m2_kernels->thresholds(st, nb, m2_quiet[st.m2_rate_index], st.m2_prev_thr[ch], thr, layer1);

  alignas(32) double quotient[32];
  st.m2_kernels->subbands(e, thr, quotient);
  st.m2_math->log_n(quotient, quotient, 32);
  for (std::int32_t s = 0; s < 32; ++s) {
    ratio[s] = 4.342944819 * quotient[s];
  }
  return samples;
}

}  // namespace

namespace {

// The sampling rate's index and the layer's frame layout: samples taken per
// analysis, kept from the one before, and the span analysed.
void set_stream_layout(model2_state& st, std::int32_t sample_rate, std::int32_t layer) {
  assert(sample_rate == 32000 || sample_rate == 44100 || sample_rate == 48000);
  st.m2_rate_index = sample_rate == 32000 ? 0 : (sample_rate == 44100 ? 1 : 2);

  if (layer == 1) {
    st.m2_shift = 384;
    st.m2_kept = 576;
    st.m2_span = 1024;
  } else {
    st.m2_shift = 576;
    st.m2_kept = 480;
    st.m2_span = 1056;
  }
}

// The Hann window of the transform.
void build_window(model2_state& st) {
  const double two_pi = 6.283185307179586;
  for (std::int32_t i = 0; i < transform_size; ++i) {
    // The half-sample offset keeps the first coefficient above zero.
    st.m2_window[i] = 0.5 * (1.0 - std::cos(two_pi * (static_cast<double>(i) - 0.5) / 1024.0));
  }
}

// The per-channel values carried from analysis to analysis, as before the
// first: no magnitudes or phases, the highest threshold, silent history.
void clear_channels(model2_state& st) {
  st.m2_new = 0;
  st.m2_old = 1;
  st.m2_oldest = 0;

  for (std::int32_t ch = 0; ch < 2; ++ch) {
    for (std::int32_t age = 0; age < 2; ++age) {
      for (std::int32_t j = 0; j < line_count; ++j) {
        st.m2_mag[ch][age][j] = 0.0;
        st.m2_h_hi[ch][age][j] = 0.0;
        st.m2_h_lo[ch][age][j] = 0.0;
      }
    }
    for (std::int32_t j = 0; j < line_count; ++j) {
      st.m2_prev_thr[ch][j] = m2_thr_ceiling;
    }
    for (std::int16_t& sample : st.m2_history[ch]) {
      sample = 0;
    }
  }
  for (double& value : st.m2_result) {
    value = 0.0;
  }
}

// The Bark of each line and the partitions of about a third of a Bark, with
// their mean Bark and line count.
void build_partitions(model2_state& st, std::int32_t sample_rate) {
  // Bark of each line by linear interpolation between critical band edges.
  for (std::int32_t j = 0; j < line_count; ++j) {
    const double f = static_cast<double>(sample_rate) * static_cast<double>(j) / 1024.0;
    std::int32_t k = 1;
    while (crit_band_hz[k] < f) {
      ++k;
    }
    st.m2_line_bark[j] = static_cast<double>(k - 1) +
                         (f - crit_band_hz[k - 1]) / (crit_band_hz[k] - crit_band_hz[k - 1]);
  }

  // Partitions of about a third of a Bark: a line opens a new partition once
  // it lies more than 0.33 Bark above the partition's first line.
  for (std::int32_t p = 0; p < slot_count; ++p) {
    st.m2_part_bark[p] = 0.0;
    st.m2_part_lines[p] = 0;
  }
  std::int32_t part = 0;
  double lo = st.m2_line_bark[0];
  st.m2_partition[0] = 0;
  for (std::int32_t j = 1; j < line_count; ++j) {
    if (st.m2_line_bark[j] - lo > 0.33) {
      ++part;
      lo = st.m2_line_bark[j];
    }
    assert(part < slot_count);
    st.m2_partition[j] = part;
  }
  st.m2_part_count = part + 1;
  for (std::int32_t j = 0; j < line_count; ++j) {
    st.m2_part_bark[st.m2_partition[j]] += st.m2_line_bark[j];
    ++st.m2_part_lines[st.m2_partition[j]];
  }
  for (std::int32_t p = 0; p < st.m2_part_count; ++p) {
    st.m2_part_bark[p] = st.m2_part_bark[p] / static_cast<double>(st.m2_part_lines[p]);
  }
}

// The spreading function between partitions, each row's run of nonzero
// entries, and the per-partition constants of the threshold step.
void build_spreading(model2_state& st) {
  // Spreading over all slots, empty ones included (they have Bark 0).
  for (std::int32_t p = 0; p < slot_count; ++p) {
    for (std::int32_t k = 0; k < slot_count; ++k) {
      const double x = 1.05 * (st.m2_part_bark[p] - st.m2_part_bark[k]);
      double extra = 0.0;
      if (x >= 0.5 && x <= 2.5) {
        extra = 8.0 * ((x - 0.5) * (x - 0.5) - 2.0 * (x - 0.5));
      }
      const double y = x + 0.474;
      const double main = 15.811389 + 7.5 * y - 17.5 * std::sqrt(1.0 + y * y);
      // The cut-off looks at the main lobe alone.
      st.m2_spread[p][k] = main > -100.0 ? std::exp((main + extra) * 0.2302585093) : 0.0;
    }
  }

  for (std::int32_t p = 0; p < slot_count; ++p) {
    std::int32_t first = 0;
    while (first < slot_count && st.m2_spread[p][first] == 0.0) {
      ++first;
    }
    std::int32_t end = first;
    while (end < slot_count && st.m2_spread[p][end] != 0.0) {
      ++end;
    }
    st.m2_spread_first[p] = first;
    st.m2_spread_end[p] = end;

    st.m2_tmn[p] = max_of(st.m2_part_bark[p] + 15.5, 24.5);
    st.m2_part_min_snr[p] = m2_min_snr[static_cast<std::int32_t>(st.m2_part_bark[p] + 0.5)];
    // The whole row, columns outside the run included.
    double row_sum = 0.0;
    for (std::int32_t k = 0; k < slot_count; ++k) {
      row_sum += st.m2_spread[p][k];
    }
    st.m2_norm[p] = static_cast<double>(st.m2_part_lines[p]) * row_sum;
    st.m2_factor_tonal[p] = masking_factor(st, p, 0.05);
    st.m2_factor_noise[p] = masking_factor(st, p, 0.5);
  }
}

// Tables that lay the same values out for the kernels' steps: the spreading
// transposed into aligned rows, the unions of the rows' runs, the first line
// of each partition and the lanes of four lines' partitions.
void build_kernel_layout(model2_state& st) {
  const auto store_at = reinterpret_cast<std::uintptr_t>(st.m2_spread_store);
  st.m2_spread_at = static_cast<std::int32_t>((32 - store_at % 32) % 32 / sizeof(double));
  for (double& v : st.m2_spread_store) {
    v = 0.0;
  }
  for (std::int32_t k = 0; k < slot_count; ++k) {
    double* const row = st.m2_spread_store + st.m2_spread_at + 64 * k;
    for (std::int32_t p = 0; p < 64; ++p) {
      const bool in_run = p < slot_count && k >= st.m2_spread_first[p] && k < st.m2_spread_end[p];
      row[p] = in_run ? st.m2_spread[p][k] : 0.0;
    }
  }
  // Unions of the runs of 2 and of 16 receiving partitions; an empty run
  // (column 63, or a row without a nonzero entry) adds nothing.
  for (std::int32_t width = 2; width <= 16; width *= 8) {
    for (std::int32_t g = 0; g < 64 / width; ++g) {
      std::int32_t first = slot_count;
      std::int32_t end = 0;
      for (std::int32_t p = width * g; p < width * g + width && p < slot_count; ++p) {
        if (st.m2_spread_first[p] < st.m2_spread_end[p]) {
          first = min_int(first, st.m2_spread_first[p]);
          end = max_int(end, st.m2_spread_end[p]);
        }
      }
      if (end < first) {
        first = 0;
        end = 0;
      }
      if (width == 2) {
        st.m2_pair_first[g] = first;
        st.m2_pair_end[g] = end;
      } else {
        st.m2_group16_first[g] = first;
        st.m2_group16_end[g] = end;
      }
    }
  }
  std::int32_t start = 0;
  for (std::int32_t p = 0; p < st.m2_part_count; ++p) {
    st.m2_part_start[p] = start;
    start += st.m2_part_lines[p];
  }
  for (std::int32_t p = st.m2_part_count; p < 64; ++p) {
    st.m2_part_start[p] = line_count;
  }
  // Four consecutive lines lie in at most four consecutive partitions; the
  // base stays at most 59 so that the four levels read exist.
  for (std::int32_t b = 0; b < 128; ++b) {
    const std::int32_t base = min_int(st.m2_partition[4 * b], slot_count - 4);
    st.m2_line_base[b] = base;
    for (std::int32_t k = 0; k < 4; ++k) {
      const std::int32_t lane = st.m2_partition[4 * b + k] - base;
      assert(lane >= 0 && lane < 4);
      st.m2_line_lanes[b][2 * k] = 2 * lane;
      st.m2_line_lanes[b][2 * k + 1] = 2 * lane + 1;
    }
  }
}

}  // namespace

void model2_setup(model2_state& st, std::int32_t sample_rate, std::int32_t layer,
                  const m2_kernel_set& kernels, const exact_math_kernels& math) {
  st.m2_kernels = &kernels;
  st.m2_math = &math;
  set_stream_layout(st, sample_rate, layer);
  build_window(st);
  clear_channels(st);
  build_partitions(st, sample_rate);
  build_spreading(st);
  build_kernel_layout(st);
}

void model2_analyse(model2_state& st, const std::int16_t* samples, std::int16_t* history,
                    std::int32_t ch, std::int32_t layer, double (&result)[32]) {
  assert(ch == 0 || ch == 1);
  if (layer == 1) {
    analyse_pass(st, samples, history, ch, true, result);
    return;
  }
  double first[32];
  double second[32];
  const std::int16_t* const rest = analyse_pass(st, samples, history, ch, false, first);
  analyse_pass(st, rest, history, ch, false, second);
  for (std::int32_t s = 0; s < 32; ++s) {
    result[s] = max_of(first[s], second[s]);
  }
}

}  // namespace mpaenc
