// SPDX-License-Identifier: BSD-2-Clause
// The plain form of model 1's level, non-tonal and global threshold steps.
#include "model1_reference.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>

#include "common/frame_arrays.h"

namespace mpaenc::test {

namespace {

// Marks a line whose power has been taken by a component, and starts the running sums. Lines are
// tested against it with exact equality, so it must be stored unchanged.
constexpr double empty_level = -200.0;
constexpr std::int32_t no_list = -100;

// The factor is ln(10) / 10, so 10 dB gives a power of 10. Its rounded digits affect the last bits
// of every result.
double power_of(double level_db) { return std::exp(0.230258509299 * level_db); }

double db_sum(double a, double b) { return 10.0 * std::log10(power_of(a) + power_of(b)); }

// The stored power is reused only while the line still has the level it was computed from; once a
// step changes the level, the power is computed anew.
double line_power(const model1_state& st, std::int32_t k, double level) {
  const double stored = st.m1_line_power[k];
  return stored != 0.0 && st.m1_power_level[k] == level ? stored : power_of(level);
}

double bark_of(const model1_state& st, std::int32_t k) {
  return st.threshold_table[st.line_records[k].table_index].bark;
}

// The pieces meet at their borders: with x = 60, dz = -1 gives -30 and dz = 1 gives -17 from
// either side. Farther up the slope flattens with level: dz = 2 gives -25.
double masking_function(double dz, double x) {
  if (dz < -1.0) return 17.0 * (dz + 1.0) - (0.4 * x + 6.0);
  if (dz < 0.0) return (0.4 * x + 6.0) * dz;
  if (dz < 1.0) return -17.0 * dz;
  return (1.0 - dz) * (17.0 - 0.15 * x) - 17.0;
}

// Neighbourhood width of a tonal candidate at line k.
std::int32_t run_of(const model1_layout& lay, std::int32_t k) {
  // A width of 0 skips the neighbour tests, so a peak here stays tonal and clears nothing around
  // it.
  if (k < 3 || k > lay.run_last) return 0;
  if (k < 63) return 2;
  if (k < 127) return 3;
  if (!lay.wide_top || k < 255) return 6;
  return 12;
}

}  // namespace

// The candidates linked into a list, then one walk along it that tests each
// candidate on the levels as the walk has left them.
void reference_tonal_components(model1_state& st, const model1_layout& lay) {
  line_record* lr = st.line_records;
  std::int32_t head = -1;
  std::int32_t tail = -1;
  for (std::int32_t k = 2; k <= lay.scan_last; ++k) {
    // The strict test on the left and the loose one on the right select the first line of a flat
    // top: levels 10, 20, 20, 10 give one candidate.
    if (lr[k].level > lr[k - 1].level && lr[k].level >= lr[k + 1].level) {
      lr[k].kind = line_tonal;
      lr[k].link = -1;
      if (tail < 0) {
        head = k;
      } else {
        lr[tail].link = k;
      }
      tail = k;
    }
  }
  std::int32_t tonal = -1;
  std::int32_t first = head;
  std::int32_t last = -1;
  std::int32_t before_last = -1;
  while (first >= 0) {
    const std::int32_t run = run_of(lay, first);
    for (std::int32_t j = 2; j <= run; ++j) {
      if (lr[first].level - 7.0 < lr[first - j].level ||
          lr[first].level - 7.0 < lr[first + j].level) {
        lr[first].kind = line_unmarked;
        break;
      }
    }
    if (lr[first].kind == line_tonal) {
      if (tonal == -1) tonal = first;
      // Candidates within run are about to be cleared, so the link jumps past them: with run 3,
      // accepting 100 skips 102 and links to 104.
      std::int32_t h = first;
      while (lr[h].link >= 0 && lr[h].link - first <= run) h = lr[h].link;
      lr[first].link = lr[h].link;
      // The previous component is about to be cleared, so the one before it links past it. With
      // none before it, the cleared line stays the head of the list.
      if (first - last <= run && before_last != -1) lr[before_last].link = first;
      if (first >= 2 && first <= lay.add_last) {
        const auto power = [&](std::int32_t k) {
          const double level = lr[k].level;
          return level == empty_level ? power_of(empty_level) : line_power(st, k, level);
        };
        // The neighbours' sum passes through dB before the centre is added, and that rounding
        // belongs to the result. A 60 dB centre with two 50 dB sides becomes about 60.79 dB.
        const double sides = 10.0 * std::log10(power(first - 1) + power(first + 1));
        lr[first].level = 10.0 * std::log10(power(first) + power_of(sides));
      }
      // Clearing must follow the sum above, which still needs both adjacent levels.
      for (std::int32_t j = 1; j <= run; ++j) {
        for (const std::int32_t k : {first - j, first + j}) {
          lr[k].level = empty_level;
          lr[k].link = no_list;
          lr[k].kind = line_unmarked;
        }
      }
      before_last = last;
      last = first;
      first = lr[first].link;
    } else {
      if (last != -1) lr[last].link = lr[first].link;
      // The link is saved before it is overwritten. A rejected candidate keeps its level, so the
      // non-tonal step can still count it.
      const std::int32_t next = lr[first].link;
      lr[first].link = no_list;
      first = next;
    }
  }
  st.tonal_list = tonal;
}

void reference_line_levels(model1_state& st, const model1_layout& lay, std::int32_t ch) {
  line_record* lr = st.line_records;
  for (std::int32_t k = 0; k < lay.lines; ++k) {
    double e = st.m1_energy[k];
    // The floor keeps log10 away from zero and gives -109.691 dB, well apart from empty_level.
    if (e < 1e-20) e = 1e-20;
    lr[k].level = 10.0 * std::log10(e) + 90.309;
    lr[k].kind = line_unmarked;
    lr[k].link = no_list;
  }
  for (std::int32_t k = lay.lines; k < model1_line_count; ++k) {
    lr[k].level = empty_level;
    lr[k].kind = line_unmarked;
    lr[k].link = no_list;
  }
  const std::int32_t w = lay.line_width;
  for (std::int32_t s = 0; s < subbands; ++s) {
    double sum = 1e-20;
    for (std::int32_t j = 0; j < w; ++j) {
      const std::int32_t k = s * w + j;
      const double p = power_of(lr[k].level);
      // Power and level are stored as a pair, since line_power compares the level before trusting
      // the power.
      st.m1_line_power[k] = p;
      st.m1_power_level[k] = lr[k].level;
      sum += p;
    }
    st.subband_level[ch][s] = 10.0 * std::log10(sum);
  }
}

void reference_noise_components(model1_state& st) {
  line_record* lr = st.line_records;
  std::int32_t noise = -1;
  std::int32_t prev = -1;
  for (std::int32_t b = 0; b + 1 < st.band_count; ++b) {
    const std::int32_t e0 = st.band_edges[b];
    const std::int32_t e1 = st.band_edges[b + 1];
    double sum = empty_level;
    double weight = 0.0;
    for (std::int32_t k = e0; k < e1; ++k) {
      if (lr[k].kind != line_tonal && lr[k].level != empty_level) {
        const double p = line_power(st, k, lr[k].level);
        // The running sum returns to dB after each line, so the order of lines and this round trip
        // shape the last bits.
        sum = 10.0 * std::log10(power_of(sum) + p);
        weight = weight + p * (bark_of(st, k) - static_cast<double>(b));
        lr[k].level = empty_level;
      }
    }
    std::int32_t k0 = 0;
    if (sum > empty_level) {
      double offset = weight / power_of(sum) * static_cast<double>(e1 - e0);
      // Clamping comes before the cast, because converting a double outside the int32 range is
      // undefined.
      offset = std::clamp(offset, -2.0 * model1_line_count, 2.0 * model1_line_count);
      k0 = e0 + static_cast<std::int32_t>(offset);
    } else {
      k0 = (e0 + e1) / 2;
    }
    k0 = std::clamp(k0, std::int32_t{0}, model1_line_count - 1);
    if (lr[k0].kind == line_tonal) {
      k0 = k0 + 1 < model1_line_count && lr[k0 + 1].kind == line_tonal ? k0 + 1 : k0 - 1;
    }
    if (prev == -1) {
      noise = k0;
    } else if (k0 != prev) {
      lr[k0].link = -1;
      lr[prev].link = k0;
    }
    lr[k0].level = sum;
    lr[k0].kind = line_non_tonal;
    prev = k0;
  }
  st.noise_list = noise;
}

void reference_global_threshold(model1_state& st, bool lowered) {
  const line_record* lr = st.line_records;
  for (std::int32_t e = 1; e < st.table_size; ++e) {
    const double ze = st.threshold_table[e].bark;
    double g = empty_level;
    for (std::int32_t t = st.tonal_list; t >= 0; t = lr[t].link) {
      const double x = lr[t].level;
      const double z = bark_of(st, t);
      const double dz = ze - z;
      if (dz >= -3.0 && dz < 8.0) {
        // At its own position a 60 dB tonal component at 10 Bark contributes 51.225 dB; the
        // smaller offsets of the non-tonal loop give 56.225 dB.
        const double index_level = x - 0.275 * z - 6.025;
        g = db_sum(g, index_level + masking_function(dz, x));
      }
    }
    for (std::int32_t t = st.noise_list; t >= 0; t = lr[t].link) {
      const double x = lr[t].level;
      const double z = bark_of(st, t);
      const double dz = ze - z;
      if (dz >= -3.0 && dz < 8.0) {
        const double index_level = x - 0.175 * z - 2.025;
        g = db_sum(g, index_level + masking_function(dz, x));
      }
    }
    const double quiet = st.threshold_table[e].abs_threshold;
    // With no masker in range g is still -200 dB, so the result is practically the threshold in
    // quiet.
    st.global_threshold[e] = db_sum(lowered ? quiet - 12.0 : quiet, g);
  }
}

}  // namespace mpaenc::test
