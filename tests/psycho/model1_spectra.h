// SPDX-License-Identifier: BSD-2-Clause
// Prepared spectra and tables for driving model 1's steps: shapes that reach
// the lists' corner cases, and tables that send every band's non-tonal
// component to one line.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>

#include "psycho/model1_state.h"
#include "psycho/model1_steps.h"

namespace mpaenc::test {

struct table_id {
  std::int32_t layer, sri;
};
inline constexpr table_id all_tables[] = {{2, 1}, {2, 0}, {2, 2}, {1, 1}, {1, 0}, {1, 2}};

// Gives line k the level `db` through the level step's own arithmetic.
inline void set_energy(model1_state& st, std::int32_t k, double db) {
  st.m1_energy[k] = std::pow(10.0, (db - 90.309) / 10.0);
}

enum class shape { random, zigzag, peaks, boundaries, same_line };

inline void make_spectrum(model1_state& st, const model1_layout& lay, shape sh, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (std::int32_t k = 0; k < lay.lines; ++k) set_energy(st, k, -110.0 + 20.0 * u(rng));
  switch (sh) {
    case shape::random:
      for (std::int32_t k = 0; k < lay.lines; ++k) set_energy(st, k, -130.0 + 230.0 * u(rng));
      break;
    case shape::zigzag:  // every second line a local maximum
      for (std::int32_t k = 0; k < lay.lines; ++k) {
        set_energy(st, k, (k % 2 == 0 ? 60.0 + 30.0 * u(rng) : 50.0 * u(rng)));
      }
      break;
    case shape::peaks: {  // peaks packed at a few lines' spacing, heights random
      const std::int32_t spacing = std::uniform_int_distribution<std::int32_t>(2, 14)(rng);
      const std::int32_t start = std::uniform_int_distribution<std::int32_t>(2, 20)(rng);
      for (std::int32_t k = start; k < lay.lines - 1; k += spacing) {
        set_energy(st, k, 30.0 + 60.0 * u(rng));
      }
      break;
    }
    case shape::boundaries:  // peaks where the neighbourhood width changes
      for (const std::int32_t k : {2,   3,   60,  62,  63,  66,  124, 126, 127, 130,
                                   247, 249, 250, 252, 254, 255, 258, 497, 499, 500}) {
        if (k < lay.lines - 1) set_energy(st, k, 40.0 + 50.0 * u(rng));
      }
      break;
    case shape::same_line:
      for (std::int32_t k = 0; k < lay.lines; ++k) set_energy(st, k, 20.0 + 10.0 * u(rng));
      break;
  }
}

// A table that sends every band's component to line `target`: each band's
// lines share one entry whose Bark value places the weighted position there.
struct target_table {
  threshold_entry entries[40];
  void install(model1_state& st, std::int32_t target) {
    const std::int32_t bands = st.band_count - 1;
    entries[0] = {0, 0.0, 0.0};
    for (line_record& lr : st.line_records) lr.table_index = 0;
    for (std::int32_t b = 0; b < bands; ++b) {
      const std::int32_t e0 = st.band_edges[b];
      const std::int32_t e1 = st.band_edges[b + 1];
      const double off = target - e0 + (target >= e0 ? 0.5 : -0.5);
      entries[b + 1] = {e1 - 1, b + off / (e1 - e0), -20.0};
      for (std::int32_t k = e0; k < e1; ++k) st.line_records[k].table_index = b + 1;
    }
    entries[bands + 1] = {0, 0.0, 0.0};
    model1_use_table(st, entries, bands + 2, st.band_edges, st.band_count);
  }
};

}  // namespace mpaenc::test
